#pragma once

#include "QORExport.h"

#include <atomic>

// A message that one thread hands to another. Reference counted from any
// thread: a new message holds one reference (its creator's), and the last
// Release destroys it. A derived message names its class and streams its
// content; Stream and Unstream wrap that content with the class name, so that
// CreateFromStream can rebuild the message by name through its factory.
class QORVR_EXPORT QORThrMessage {
public:
    QORThrMessage();
    QORThrMessage(const QORThrMessage&) = delete;
    QORThrMessage& operator=(const QORThrMessage&) = delete;

    // The class name, one static string per class.
    virtual const char* GetMessageClassName();
    virtual const char* GetMessageFrameworkName();
    // Non-zero when the name is this message's class or "QORThrMessage".
    virtual int IsAKindOf(const char* name);
    // Sets *buffer to a malloc'd copy of the content (the caller frees it)
    // and *length to its size; 0, or -1 when nothing could be made.
    virtual int StreamContent(void** buffer, int* length);
    // Reads content made by StreamContent; 0, or -1 when it cannot.
    virtual int UnstreamContent(const void* buffer, int length);
    virtual ~QORThrMessage();
    virtual unsigned long AddRef();
    virtual unsigned long Release();
    // The class name and the content in one malloc'd buffer (the caller frees it); 0 or -1.
    virtual int Stream(void** buffer, int* length);
    // Reads a buffer made by Stream for a message of this class; 0 or -1
    // (wrong class, short or malformed buffer, content refused).
    virtual int Unstream(const void* buffer, int length);

    // A new message of the class named in a buffer made by Stream, with its
    // content; null when the class has no factory or the buffer is refused.
    static QORThrMessage* CreateFromStream(const void* buffer, int length);

    // The function exported under that name by the program or any library it
    // loaded, null when none does: the look-up behind QORCreateThrMessage
    // (dlsym on Linux, GetProcAddress over the process's modules on Windows).
    static void* FindExportedFunction(const char* name);

private:
    std::atomic<long> _refCount;
};

// Holds one reference on a message: every construction, copy and assignment
// takes one of its own, the destructor gives it back.
class QORVR_EXPORT QORThrMessage_var {
public:
    QORThrMessage_var(QORThrMessage* message = nullptr);
    QORThrMessage_var(const QORThrMessage_var& other);
    QORThrMessage_var& operator=(const QORThrMessage_var& other);
    QORThrMessage_var& operator=(QORThrMessage* message);
    ~QORThrMessage_var();

    QORThrMessage* operator->() const { return _message; }
    operator QORThrMessage*() const { return _message; }
    QORThrMessage* Get() const { return _message; }

private:
    QORThrMessage* _message;
};

// The factory of a message class: a new message, or null when memory is exhausted.
using QORThrMessageFactory = QORThrMessage* (*)();

// Registers the factory of a class; 0, or -1 for a null name or factory. A
// later registration of the same name replaces the earlier one.
QORVR_EXPORT int QORRegisterThrMessageFactory(const char* className, QORThrMessageFactory factory);

// A new message of the named class, from its registered factory or, failing
// that, from the exported function "QORThrMsgCreate" followed by the name
// (extern "C" in the program or any library it loaded); null when neither exists.
QORVR_EXPORT QORThrMessage* QORCreateThrMessage(const char* className);

// The exported factory of the base class, as every message class has one.
extern "C" QORVR_EXPORT QORThrMessage* QORThrMsgCreateQORThrMessage();
