// The process-wide error handler. Messages carry a type, a 32-bit id, a text and the source position; ids
// can be switched off one by one, and sections lend their id to messages that carry none. Installing a
// handler binds the message hook to it, so that memory and reference counting report through it too.
#pragma once

#include "physics/base/container/hkArray.h"
#include "physics/base/container/hkPointerMap.h"
#include "physics/base/error/hkMessageHook.h"
#include "physics/base/system/hkSingleton.h"
#include "physics/base/thread/hkMutex.h"

// Receives each formatted message line.
typedef void (*hkErrorReportFunction)(const char* text, void* object);

class hkError : public hkReferencedObject, public hkSingleton<hkError>
{
public:
    enum Message
    {
        MESSAGE_REPORT = 0,
        MESSAGE_WARNING = 1,
        MESSAGE_ASSERT = 2,
        MESSAGE_ERROR = 3
    };

    enum : hkUint32
    {
        NO_ID = 0xffffffffu, // a message without an id of its own takes the innermost section's
        ERROR_REPORT_ID = 0x2636fe25u
    };

    // True asks the caller to stop (asserts and errors).
    virtual hkBool message(int type, hkUint32 id, const char* text, const char* file, int line) = 0;
    virtual void setEnabled(hkUint32 id, hkBool enabled) = 0;
    virtual hkBool isEnabled(hkUint32 id) = 0;
    virtual void enableAll() = 0;
    virtual void sectionBegin(hkUint32 /*id*/, const char* /*sectionName*/) {}
    virtual void sectionEnd() {}

    // Installs the handler (taking over the caller's reference) and binds the message hook to it; null
    // uninstalls and unbinds.
    static void replaceInstance(hkError* handler);

    // "Report", "Warning", "Assert", "Error"; empty for any other type.
    static const char* getTypeName(int type);

    static const char* const SOURCE_FILE;
};

// Sends the text as an error with the handler's own id.
void hkErrorReport(const char* text);

class hkDefaultError : public hkError
{
public:
    enum
    {
        LINE_BUFFER = 512, // a longer line is cut
        MAX_STACK_FRAMES = 20,
        HANDLER_FRAMES = 2 // the innermost frames of a trace belong to the handler
    };

    hkDefaultError(hkErrorReportFunction reportFunction, void* reportObject);
    ~hkDefaultError() override;

    hkBool message(int type, hkUint32 id, const char* text, const char* file, int line) override;
    void setEnabled(hkUint32 id, hkBool enabled) override;
    hkBool isEnabled(hkUint32 id) override;
    void enableAll() override;
    // Sections nest; an unpaired end is ignored.
    void sectionBegin(hkUint32 id, const char* sectionName) override;
    void sectionEnd() override;

    void showMessage(const char* typeName, hkUint32 id, const char* text, const char* file, int line,
                     hkBool withStackTrace);

    int getSectionDepth();

private:
    hkPointerMap<hkUint32, int> m_disabledAssertIds;
    hkArray<hkUint32> m_sectionIds;
    hkErrorReportFunction m_reportFunction;
    void* m_reportObject;
    // Messages arrive from any thread; the ids and sections are shared between them.
    hkMutex m_lock;
};
