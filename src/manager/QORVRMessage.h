#pragma once

#include "QORExport.h"
#include "QORThrMessage.h"

// The wake-up message: posted on the device manager's main-thread message
// queue when events wait in the pool, at most one at a time. Only a message
// whose status is 0 wakes the main thread; every message starts with status 1
// (the poster sets 0), so one rebuilt by the framework from its factory wakes
// nobody.
class QORVR_EXPORT QORVRMessage : public QORThrMessage {
public:
    QORVRMessage();
    ~QORVRMessage() override;

    // "QORVRMessage", one static string: IsAKindOf recognises this very pointer.
    const char* GetMessageClassName() override;
    // The same string, without a message at hand.
    static const char* ClassName();
    const char* GetMessageFrameworkName() override;
    // -1 (true) for the string GetMessageClassName returns, else the base's answer.
    int IsAKindOf(const char* name) override;
    // The status as 4 bytes (host order) in a malloc'd buffer: 0, or -1 when
    // nothing could be allocated (nothing is set then).
    int StreamContent(void** buffer, int* length) override;
    // Reads the status from content made by StreamContent: 0, or -1 for a null
    // buffer or one shorter than 4 bytes (the status is kept then).
    int UnstreamContent(const void* buffer, int length) override;

    int GetStatus() const { return _status; }
    void SetStatus(int status) { _status = status; }

private:
    int _status;
};

// The exported factory by which the framework builds the message by name: a
// new message with status 1, or null when memory is exhausted.
extern "C" QORVR_EXPORT QORThrMessage* QORThrMsgCreateQORVRMessage();
