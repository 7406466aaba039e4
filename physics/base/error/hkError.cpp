/*
 * Routes messages from the message hook to the installed error handler and provides the default
 * one, which formats them as text for a report function. A message passes through forwardToHandler
 * to the handler's message method, which applies the section id and the disabled ids and then
 * prints. The returned flag tells the sender whether the message is one that stops. One lock
 * guards the disabled ids and the section stack.
 */
#include "physics/base/error/hkError.h"

#include "physics/base/error/hkStackTracer.h"
#include "physics/base/string/hkOstream.h"

#include <cstdio>

const char* const hkError::SOURCE_FILE = ".\\System\\Error\\hkError.cpp";

namespace
{
const int kErrorReportLine = 37;

hkBool forwardToHandler(int type, hkUint32 id, const char* text, const char* file, int line)
{
    // Looked up for each message, so the hook needs no knowledge of which handler is installed;
    // without one the answer is false.
    hkError* handler = hkError::getInstancePtr();
    return handler ? handler->message(type, id, text, file, line) : hkBool(false);
}

// Packs the report function and its object into the single context pointer that the stack tracer
// hands back to reportTrace.
struct ReportTarget
{
    hkErrorReportFunction function;
    void* object;
};

void reportTrace(const char* text, void* context)
{
    ReportTarget* target = static_cast<ReportTarget*>(context);
    target->function(text, target->object);
}
} // namespace

void hkError::replaceInstance(hkError* handler)
{
    // The hook is set before the instance changes, so with a null handler it is already unbound
    // when the old one is replaced.
    hkMessageHook::bind(handler ? &forwardToHandler : nullptr);
    hkSingleton<hkError>::replaceInstance(handler);
}

const char* hkError::getTypeName(int type)
{
    switch (type)
    {
        case MESSAGE_REPORT:
            return "Report";
        case MESSAGE_WARNING:
            return "Warning";
        case MESSAGE_ASSERT:
            return "Assert";
        case MESSAGE_ERROR:
            return "Error";
        default:
            return "";
    }
}

void hkErrorReport(const char* text)
{
    // The file and line sent are fixed, so the report does not show where the caller was.
    hkMessageHook::send(hkError::MESSAGE_ERROR, hkError::ERROR_REPORT_ID, text, hkError::SOURCE_FILE,
                        kErrorReportLine);
}

hkDefaultError::hkDefaultError(hkErrorReportFunction reportFunction, void* reportObject)
    : m_reportFunction(reportFunction), m_reportObject(reportObject)
{
}

hkDefaultError::~hkDefaultError() = default;

hkBool hkDefaultError::message(int type, hkUint32 id, const char* text, const char* file, int line)
{
    {
        // The lock covers just the id lookups and ends with this block, so the report function
        // runs without it and may call back into methods that take it.
        hkMutexLock lock(m_lock);
        // A message without an id takes that of the innermost open section, so disabling a
        // section's id also silences its unnumbered messages.
        if (id == NO_ID && !m_sectionIds.isEmpty()) id = m_sectionIds.back();
        // A lookup that yields the capacity means absent. Disabled ids are dropped whatever the
        // message type, errors included, and the answer is then false.
        if (m_disabledAssertIds.findKey(id) != m_disabledAssertIds.getCapacity()) return false;
    }
    bool stops = type == MESSAGE_ASSERT || type == MESSAGE_ERROR;
    showMessage(getTypeName(type), id, text, file, line, stops);
    return stops;
}

void hkDefaultError::showMessage(const char* typeName, hkUint32 id, const char* text, const char* file,
                                 int line, hkBool withStackTrace)
{
    if (!m_reportFunction) return;
    char idText[32];
    snprintf(idText, sizeof(idText), "0x%x", id);

    char buffer[LINE_BUFFER];
    {
        hkBufferedStreamWriter writer(buffer, LINE_BUFFER, true);
        hkOstream out(&writer);
        out << file << "(" << line << "): [" << idText << "] " << typeName << " : '" << text << "'\n";
    }
    m_reportFunction(buffer, m_reportObject);

    if (!withStackTrace) return;
    hkStackTracer tracer;
    hkUlong frames[MAX_STACK_FRAMES];
    int numFrames = tracer.getStackTrace(frames, MAX_STACK_FRAMES);
    // The first HANDLER_FRAMES entries are left out of the trace; if there are no others, not even
    // the heading is printed.
    if (numFrames > HANDLER_FRAMES)
    {
        m_reportFunction("Stack trace is:\n", m_reportObject);
        // Lives on this stack frame, so it is valid for the duration of the dump call.
        ReportTarget target = {m_reportFunction, m_reportObject};
        tracer.dumpStackTrace(frames + HANDLER_FRAMES, numFrames - HANDLER_FRAMES, &reportTrace, &target);
    }
}

void hkDefaultError::setEnabled(hkUint32 id, hkBool enabled)
{
    hkMutexLock lock(m_lock);
    if (enabled)
        m_disabledAssertIds.remove(id);
    else
        m_disabledAssertIds.insert(id, 1);
}

hkBool hkDefaultError::isEnabled(hkUint32 id)
{
    hkMutexLock lock(m_lock);
    return m_disabledAssertIds.findKey(id) == m_disabledAssertIds.getCapacity();
}

void hkDefaultError::enableAll()
{
    hkMutexLock lock(m_lock);
    m_disabledAssertIds.clear();
}

void hkDefaultError::sectionBegin(hkUint32 id, const char*)
{
    hkMutexLock lock(m_lock);
    m_sectionIds.pushBack(id);
}

void hkDefaultError::sectionEnd()
{
    hkMutexLock lock(m_lock);
    // An end without a matching begin is ignored.
    if (!m_sectionIds.isEmpty()) m_sectionIds.popBack();
}

int hkDefaultError::getSectionDepth()
{
    hkMutexLock lock(m_lock);
    return m_sectionIds.getSize();
}
