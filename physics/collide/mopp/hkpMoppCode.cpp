/*
 * Resets and measures a code's key index and hands walkers their view of the code. getCodeInfo
 * gathers raw pointers into the code's own arrays, and buildKeyIndex passes that same view to the
 * virtual machine, so an index belongs to the byte buffer it was built from.
 */
#include "physics/collide/mopp/hkpMoppCode.h"

#include "physics/base/object/hkStatisticsCollector.h"
#include "physics/collide/mopp/machine/hkpMoppObbVirtualMachine.h"

void hkpMoppKeyIndex::clear()
{
    m_codeData = nullptr;
    m_codeSize = 0;
    m_keys.clearAndDeallocate();
    m_rootFrame = NO_FRAME;
    m_slots.clearAndDeallocate();
    // The shift of a one-bit slot number, as in a new index.
    m_slotShift = 31;
    m_frames.clearAndDeallocate();
    m_tests.clearAndDeallocate();
    m_nested.clearAndDeallocate();
    for (hkReal& v : m_keyBox) v = 0.0f;
    for (hkReal& v : m_meanKeySize) v = 0.0f;
    m_keyDensity = 0.0f;
    m_shortRayKeys = 0.0f;
}

int hkpMoppKeyIndex::getAllocatedBytes() const
{
    return m_keys.getCapacity() * int(sizeof(hkUint32)) + m_slots.getCapacity() * int(sizeof(Slot)) +
           m_frames.getCapacity() * int(sizeof(Frame)) + m_tests.getCapacity() +
           m_nested.getCapacity() * int(sizeof(Nested));
}

bool hkpMoppCode::buildKeyIndex(int expectedKeys)
{
    return hkpMoppObbVirtualMachine::buildKeyIndex(getCodeInfo(), m_keyIndex, expectedKeys);
}

hkpMoppCodeInfo hkpMoppCode::getCodeInfo() const
{
    hkpMoppCodeInfo info;
    info.m_offset = m_origin;
    info.m_data = m_bytes.begin();
    info.m_size = m_bytes.getSize();
    info.m_chunkRemap = m_chunkRemap.begin();
    // The array is flat, two entries to a pair: 6 entries make 3 pairs.
    info.m_chunkRemapSize = m_chunkRemap.getSize() / 2;
    info.m_keyIndex = &m_keyIndex;
    return info;
}

hkReal hkpMoppCode::getDomainExtent(const hkVector4& offset)
{
    const hkReal scale = offset(3);
    // A scale of 1024 gives 2^24 / 1024 = 16384 local units; a zero or negative scale gives 0.
    return scale > 0.0f ? hkReal(1 << CODE_SPACE_BITS) / scale : 0.0f;
}

void hkpMoppCode::calcContentStatistics(hkStatisticsCollector* collector)
{
    collector->beginObject("hkpMoppCode", 0, this);
    collector->addChunk("Code", HK_MEMORY_CLASS_MOPP, m_bytes.begin(), m_bytes.getSize(),
                        m_bytes.getCapacity());
    if (m_keyIndex.getAllocatedBytes() > 0)
    {
        // m_keys only lends its address; the size sums the capacities of all five arrays.
        collector->addChunk("KeyIndex", HK_MEMORY_CLASS_MOPP, m_keyIndex.m_keys.begin(),
                            m_keyIndex.getAllocatedBytes(), m_keyIndex.getAllocatedBytes());
    }
    collector->endObject();
}
