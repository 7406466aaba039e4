/*
 * Holds the process's manager pointer, its reference counting and a default size estimate.
 */
#include "physics/base/memory/hkMemory.h"

hkMemory* hkMemory::s_instance = nullptr;

int hkMemory::getAllocatedSize(int nbytes)
{
    // 16 bytes give 24, 17 give 48.
    if (nbytes < 17) return nbytes + 8;
    return ((nbytes + 15) & ~15) + 16;
}

void hkMemory::removeReference()
{
    if (--m_referenceCount == 0) delete this;
}

void hkMemory::replaceInstance(hkMemory* memory)
{
    // Referenced before the release, so passing the current instance cannot delete it.
    if (memory) memory->addReference();
    if (s_instance) s_instance->removeReference();
    s_instance = memory;
}
