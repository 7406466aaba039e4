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

// Holds one reference on a component object and releases it when it goes; a move hands the reference
// over. Out() releases what is held and gives the slot to a creation function to fill.
template<typename T>
class NEComPtr
{
public:
    NEComPtr() = default;
    explicit NEComPtr(T* object) : m_object(object) {} // takes over a reference the caller holds
    ~NEComPtr() { Reset(); }
    NEComPtr(const NEComPtr&) = delete;
    NEComPtr& operator=(const NEComPtr&) = delete;
    NEComPtr(NEComPtr&& other) noexcept : m_object(other.m_object) { other.m_object = nullptr; }
    NEComPtr& operator=(NEComPtr&& other) noexcept
    {
        if (this != &other)
        {
            Reset();
            m_object = other.m_object;
            other.m_object = nullptr;
        }
        return *this;
    }

    T* Get() const { return m_object; }
    T* operator->() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }
    void Reset()
    {
        if (m_object) m_object->Release();
        m_object = nullptr;
    }
    T** Out()
    {
        Reset();
        return &m_object;
    }

private:
    T* m_object = nullptr;
};
