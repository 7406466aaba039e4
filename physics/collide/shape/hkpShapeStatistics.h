// How shapes report themselves to a statistics collector.
#pragma once

#include "physics/base/object/hkStatisticsCollector.h"

class hkpShape;

// A shape reported under its statistics name, children and chunks in between.
class hkpShapeStatisticsScope
{
public:
    hkpShapeStatisticsScope(hkStatisticsCollector* collector, const char* name, const void* shape)
        : m_collector(collector)
    {
        m_collector->beginObject(name, 1, shape);
    }
    ~hkpShapeStatisticsScope() { m_collector->endObject(); }
    hkpShapeStatisticsScope(const hkpShapeStatisticsScope&) = delete;
    hkpShapeStatisticsScope& operator=(const hkpShapeStatisticsScope&) = delete;

    void addChild(const char* name, const hkpShape* child)
    {
        m_collector->addChildObject(name, nullptr, child);
    }
    void addChunk(const char* name, const void* chunk, int usedBytes, int allocatedBytes)
    {
        m_collector->addChunk(name, 1, chunk, usedBytes, allocatedBytes);
    }

private:
    hkStatisticsCollector* m_collector;
};

// Brackets a shape query with a timer of the calling thread's monitor stream.
class hkpShapeTimer
{
public:
    explicit hkpShapeTimer(const char* name);
    ~hkpShapeTimer();
    hkpShapeTimer(const hkpShapeTimer&) = delete;
    hkpShapeTimer& operator=(const hkpShapeTimer&) = delete;
};
