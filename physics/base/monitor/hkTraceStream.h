// Numbered, filterable trace lines. Silent until an output stream is set.
#pragma once

#include "physics/base/container/hkArray.h"
#include "physics/base/system/hkSingleton.h"

class hkOstream;

class hkTraceStream : public hkReferencedObject, public hkSingleton<hkTraceStream>
{
public:
    enum
    {
        TITLE_LENGTH = 32, // a filtered title with its terminating zero
        LINE_BUFFER = 1024
    };

    struct Title
    {
        char m_value[TITLE_LENGTH];
    };

    static hkTraceStream* create() { return new hkTraceStream(); }

    hkTraceStream() = default;
    ~hkTraceStream() override;

    // Holds a reference to the stream; null silences the trace.
    void setOutputStream(hkOstream* stream);
    hkOstream* getOutputStream() const { return m_stream; }

    // Lines under a filtered title are dropped without counting. Titles longer than 31 characters are cut.
    void addFilteredTitle(const char* title);
    void removeFilteredTitle(const char* title);
    bool isTitleFiltered(const char* title) const;

    // Counts the line and writes it when an output stream is set. A format that begins with "#" is preceded
    // by the line number ("%4i\t\t") and written without the "#". The formatted text is cut at 1023
    // characters.
    void printf(const char* title, const char* format, ...) __attribute__((format(printf, 3, 4)));

    int getLineCounter() const { return m_lineCounter; }

private:
    hkOstream* m_stream = nullptr;
    int m_lineCounter = 0;
    hkArray<Title> m_titles;
};
