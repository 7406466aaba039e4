// The reference-counted base interface of the component-style stand-ins, in our own words. Result
// codes and interface identifiers are in NEWin32.h.
#pragma once

#include "platform/NEWin32.h"

constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);

// Every stand-in object counts its references; the last Release destroys it.
class IUnknown
{
public:
    virtual HRESULT QueryInterface(REFIID iid, void** object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    virtual ~IUnknown() = default;
};
