// The wake-up message posted to the main thread when events wait in the pool.

#include "QORVRMessage.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

const char* const className = "QORVRMessage";

// Registered at load so that the framework finds the factory by name even
// where the exported symbol cannot be looked up.
[[maybe_unused]] const int registered = QORRegisterThrMessageFactory(className, &QORThrMsgCreateQORVRMessage);

} // namespace

QORVRMessage::QORVRMessage() : _status(1) {}

QORVRMessage::~QORVRMessage() = default;

const char* QORVRMessage::GetMessageClassName()
{
    return className;
}

const char* QORVRMessage::ClassName()
{
    return className;
}

const char* QORVRMessage::GetMessageFrameworkName()
{
    return "QORImmerse";
}

int QORVRMessage::IsAKindOf(const char* name)
{
    if (name == className)
        return -1;
    return QORThrMessage::IsAKindOf(name);
}

int QORVRMessage::StreamContent(void** buffer, int* length)
{
    if (!buffer || !length)
        return -1;
    const std::int32_t status = _status;
    void* content = std::malloc(sizeof status);
    if (!content)
        return -1;
    std::memcpy(content, &status, sizeof status);
    *buffer = content;
    *length = static_cast<int>(sizeof status);
    return 0;
}

int QORVRMessage::UnstreamContent(const void* buffer, int length)
{
    // The length is checked so that a short buffer is never read past its end.
    std::int32_t status = 0;
    if (!buffer || length < static_cast<int>(sizeof status))
        return -1;
    std::memcpy(&status, buffer, sizeof status);
    _status = status;
    return 0;
}

extern "C" QORThrMessage* QORThrMsgCreateQORVRMessage()
{
    return new (std::nothrow) QORVRMessage;
}
