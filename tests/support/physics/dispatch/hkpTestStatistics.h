// A statistics collector that keeps every call as a line ("begin NAME", "chunk NAME used allocated",
// "child NAME", "end"), in order, and counts them by name.
#pragma once

#include "physics/base/object/hkStatisticsCollector.h"

#include <map>
#include <string>
#include <vector>

class hkpTestStatistics : public hkStatisticsCollector
{
public:
    void beginObject(const char* name, int, const void* object) override
    {
        m_lines.push_back(std::string("begin ") + name);
        m_objects.push_back(object);
    }
    void addChunk(const char* name, int, const void*, int usedBytes, int allocatedBytes) override
    {
        m_lines.push_back(std::string("chunk ") + name + " " + std::to_string(usedBytes) + " " +
                          std::to_string(allocatedBytes));
        ++m_counts[name];
    }
    void addChildObject(const char* name, const hkClass*, const void* object) override
    {
        m_lines.push_back(std::string("child ") + name);
        m_children.push_back(object);
        ++m_counts[name];
    }
    void endObject() override { m_lines.push_back("end"); }

    int count(const std::string& name) const
    {
        auto it = m_counts.find(name);
        return it == m_counts.end() ? 0 : it->second;
    }

    std::vector<std::string> m_lines;
    std::vector<const void*> m_objects;  // of each begin, in order
    std::vector<const void*> m_children; // of each child, in order
    std::map<std::string, int> m_counts; // chunks and children by name
};
