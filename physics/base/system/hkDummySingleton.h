// A singleton with nothing in it: the base system touches it once at start-up, so that the singleton list is
// never empty.
#pragma once

#include "physics/base/system/hkSingleton.h"

class hkDummySingleton : public hkReferencedObject, public hkSingleton<hkDummySingleton>
{
public:
    static hkDummySingleton* create() { return new hkDummySingleton(); }
    virtual void doNothing() {}
};
