// Numbered, filterable trace lines. Silent until an output is set.
#pragma once

#include "physics/base/container/hkArray.h"
#include "physics/base/object/hkReferencedObject.h"

class hkTraceStream : public hkReferencedObject
{
public:
    enum
    {
        TITLE_LENGTH = 32, // a filtered title with its terminating zero
        LINE_BUFFER = 1024
    };

    // Where lines go (the text-output layer adapts its streams to it). The text is not zero-terminated.
    typedef void (*WriteFunction)(void* context, const char* text, int length);

    struct Title
    {
        char m_value[TITLE_LENGTH];
    };

    hkTraceStream() = default;
    ~hkTraceStream() override = default;

    void setOutput(WriteFunction write, void* context)
    {
        m_write = write;
        m_context = context;
    }

    // Lines under a filtered title are dropped without counting. Titles longer than 31 characters are cut.
    void addFilteredTitle(const char* title);
    void removeFilteredTitle(const char* title);
    bool isTitleFiltered(const char* title) const;

    // Counts the line and writes it when an output is set. A format that begins with "#" is preceded by the
    // line number ("%4i\t\t") and written without the "#". The formatted text is cut at 1023 characters.
    void printf(const char* title, const char* format, ...) __attribute__((format(printf, 3, 4)));

    int getLineCounter() const { return m_lineCounter; }

private:
    WriteFunction m_write = nullptr;
    void* m_context = nullptr;
    int m_lineCounter = 0;
    hkArray<Title> m_titles;
};
