/*
 * Supplies the default behaviour of constraint data and a plain function that turns a callback
 * record's object back into a virtual removeInstance call.
 */
#include "physics/constraint/data/hkpConstraintData.h"

#include <cstring>

const char* hkpConstraintData::checkSettings() const
{
    // Starting from false means that an isValid which leaves its argument unwritten counts as
    // inconsistent.
    hkBool valid = false;
    isValid(valid);
    return valid ? HK_NULL : "its settings are not consistent";
}

void hkpConstraintData::addInstance(hkpConstraintInstance*, void* runtime, int runtimeSize) const
{
    if (runtime && runtimeSize > 0) memset(runtime, 0, size_t(runtimeSize));
}

hkpConstraintData* hkpConstraintData::bindRemoveInstanceCallback(RemoveInstanceCallback& callback,
                                                                 hkpConstraintData* data)
{
    callback.m_function = &forwardRemoveInstance;
    callback.m_object = data;
    return data;
}

void hkpConstraintData::forwardRemoveInstance(void* object, hkpConstraintInstance* instance, void* runtime)
{
    static_cast<hkpConstraintData*>(object)->removeInstance(instance, runtime);
}
