#include "physics/collide/mopp/hkpMoppCode.h"

#include "physics/base/object/hkStatisticsCollector.h"

hkpMoppCodeInfo hkpMoppCode::getCodeInfo() const
{
    hkpMoppCodeInfo info;
    info.m_offset = m_origin;
    info.m_data = m_bytes.begin();
    info.m_size = m_bytes.getSize();
    info.m_chunkRemap = m_chunkRemap.begin();
    info.m_chunkRemapSize = m_chunkRemap.getSize() / 2;
    return info;
}

hkReal hkpMoppCode::getDomainExtent(const hkVector4& offset)
{
    const hkReal scale = offset(3);
    return scale > 0.0f ? hkReal(1 << CODE_SPACE_BITS) / scale : 0.0f;
}

void hkpMoppCode::calcContentStatistics(hkStatisticsCollector* collector)
{
    collector->beginObject("hkpMoppCode", 0, this);
    collector->addChunk("Code", HK_MEMORY_CLASS_MOPP, m_bytes.begin(), m_bytes.getSize(),
                        m_bytes.getCapacity());
    collector->endObject();
}
