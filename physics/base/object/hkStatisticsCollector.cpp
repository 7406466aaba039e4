/*
 * Steps back from a pointer to its block's header, reads the size there and reports the whole
 * block; without an hkMemory instance the allocated size equals the used bytes.
 */
#include "physics/base/object/hkStatisticsCollector.h"

#include "physics/base/memory/hkThreadMemory.h"

void hkStatisticsCollector::addChunkWithHeader(const char* name, int type, const void* p)
{
    if (!p) return;
    const char* block = static_cast<const char*>(p) - hkThreadMemory::HEADER_SIZE;
    const hkThreadMemory::BlockHeader* header = reinterpret_cast<const hkThreadMemory::BlockHeader*>(block);
    int bytes = int(header->m_size) + hkThreadMemory::HEADER_SIZE;
    hkMemory* memory = hkMemory::getInstancePtr();
    addChunk(name, type, block, bytes, memory ? memory->getAllocatedSize(bytes) : bytes);
}
