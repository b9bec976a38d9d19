// Messages handed between threads, and their factories by class name.

#include "QORThrMessage.h"

#include "QORRef.h"

#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>

namespace {

// Turns messages into flat byte buffers and back, and finds the factory that makes a message from
// its class name. Stream puts the class name in front of what StreamContent gives.
// CreateFromStream splits such a buffer, asks QORCreateThrMessage for an object of that name and
// lets Unstream fill it. Registered factories sit in one mutex-guarded map, which is searched
// before the exported symbols.
const char* const baseClassName = "QORThrMessage";

struct FactoryRegistry {
    std::mutex mutex;
    std::unordered_map<std::string, QORThrMessageFactory> byName;
};

FactoryRegistry& Factories()
{
    // Built on first use, so static initialisers elsewhere can already register; never deleted, so
    // it still works while static objects are destroyed at exit.
    static FactoryRegistry* registry = new FactoryRegistry;
    return *registry;
}

// Class names are short identifiers; anything longer is not a stream of ours.
constexpr int maximumNameLength = 256;

void PutInt(unsigned char* out, std::int32_t value)
{
    // Copied bytewise because the second length field follows a name of arbitrary length and may
    // be unaligned. The byte order is the machine's own.
    std::memcpy(out, &value, sizeof value);
}

std::int32_t GetInt(const unsigned char* in)
{
    std::int32_t value = 0;
    std::memcpy(&value, in, sizeof value);
    return value;
}

// The class name and the content inside a buffer made by Stream; false when malformed.
bool SplitStream(const void* buffer, int length, std::string* name, const unsigned char** content,
                 int* contentLength)
{
    // The layout is a 4-byte name length, the name, a 4-byte content length, the content; 8 is the
    // size of the two length fields.
    if (!buffer || length < 8)
        return false;
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    const std::int32_t nameLength = GetInt(bytes);
    // This bound keeps the second length field inside the buffer before it is read: with length
    // 20, a name may take at most 12 bytes.
    if (nameLength <= 0 || nameLength > maximumNameLength || nameLength > length - 8)
        return false;
    const std::int32_t size = GetInt(bytes + 4 + nameLength);
    // The sizes must add up exactly, so trailing bytes are refused too: length 20 with a 5-byte
    // name needs 7 bytes of content.
    if (size < 0 || size != length - 8 - nameLength)
        return false;
    // The name is copied, but the content pointer points into the caller's buffer and lasts only
    // as long as it does.
    name->assign(reinterpret_cast<const char*>(bytes + 4), static_cast<size_t>(nameLength));
    *content = bytes + 8 + nameLength;
    *contentLength = size;
    return true;
}

} // namespace

QORThrMessage::QORThrMessage() : _refCount(1) {}

QORThrMessage::~QORThrMessage() = default;

const char* QORThrMessage::GetMessageClassName()
{
    return baseClassName;
}

const char* QORThrMessage::GetMessageFrameworkName()
{
    return "QORNull";
}

int QORThrMessage::IsAKindOf(const char* name)
{
    if (!name)
        return 0;
    const char* own = GetMessageClassName();
    return (own && std::strcmp(name, own) == 0) || std::strcmp(name, baseClassName) == 0 ? 1 : 0;
}

int QORThrMessage::StreamContent(void** buffer, int* length)
{
    if (!buffer || !length)
        return -1;
    *buffer = nullptr;
    *length = 0;
    // Empty content counts as success: Stream then gives the base class a buffer of 8 + 13 = 21
    // bytes.
    return 0;
}

int QORThrMessage::UnstreamContent(const void*, int)
{
    return 0;
}

unsigned long QORThrMessage::AddRef()
{
    return static_cast<unsigned long>(_refCount.fetch_add(1, std::memory_order_relaxed) + 1);
}

unsigned long QORThrMessage::Release()
{
    // Acquire-release ordering lets the deleting thread see what other threads wrote before their
    // own Release. The result stays in a local because the object may be gone after this line.
    const long left = _refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0)
        delete this;
    return left > 0 ? static_cast<unsigned long>(left) : 0;
}

int QORThrMessage::Stream(void** buffer, int* length)
{
    if (!buffer || !length)
        return -1;
    const char* name = GetMessageClassName();
    const size_t nameLength = name ? std::strlen(name) : 0;
    if (nameLength == 0 || nameLength > static_cast<size_t>(maximumNameLength))
        return -1;
    void* content = nullptr;
    int contentLength = 0;
    // An override may have allocated before it failed, so the content is freed on every path from
    // here.
    if (StreamContent(&content, &contentLength) != 0 || contentLength < 0 || (contentLength > 0 && !content)) {
        std::free(content);
        return -1;
    }
    const size_t total = 8 + nameLength + static_cast<size_t>(contentLength);
    // The size is handed out as an int, so a larger total could not be reported.
    if (total > static_cast<size_t>(INT32_MAX)) {
        std::free(content);
        return -1;
    }
    auto* out = static_cast<unsigned char*>(std::malloc(total));
    if (!out) {
        std::free(content);
        return -1;
    }
    PutInt(out, static_cast<std::int32_t>(nameLength));
    std::memcpy(out + 4, name, nameLength);
    PutInt(out + 4 + nameLength, contentLength);
    if (contentLength > 0)
        std::memcpy(out + 8 + nameLength, content, static_cast<size_t>(contentLength));
    std::free(content);
    *buffer = out;
    *length = static_cast<int>(total);
    return 0;
}

int QORThrMessage::Unstream(const void* buffer, int length)
{
    std::string name;
    const unsigned char* content = nullptr;
    int contentLength = 0;
    if (!SplitStream(buffer, length, &name, &content, &contentLength))
        return -1;
    const char* own = GetMessageClassName();
    if (!own || name != own)
        return -1;
    return UnstreamContent(content, contentLength) == 0 ? 0 : -1;
}

QORThrMessage* QORThrMessage::CreateFromStream(const void* buffer, int length)
{
    std::string name;
    const unsigned char* content = nullptr;
    int contentLength = 0;
    if (!SplitStream(buffer, length, &name, &content, &contentLength))
        return nullptr;
    auto message = QORRef<QORThrMessage>::Adopt(QORCreateThrMessage(name.c_str()));
    // Unstream compares the class name again, so a factory that makes a message of another class
    // is refused here.
    if (message && message->Unstream(buffer, length) != 0)
        return nullptr;
    return message.Detach();
}

QORThrMessage_var::QORThrMessage_var(QORThrMessage* message) : _message(message)
{
    if (_message)
        _message->AddRef();
}

QORThrMessage_var::QORThrMessage_var(const QORThrMessage_var& other) : QORThrMessage_var(other._message) {}

QORThrMessage_var& QORThrMessage_var::operator=(const QORThrMessage_var& other)
{
    return *this = other._message;
}

QORThrMessage_var& QORThrMessage_var::operator=(QORThrMessage* message)
{
    // Taking the new reference before dropping the old one keeps the message alive when the same
    // pointer is assigned again.
    if (message)
        message->AddRef();
    QORThrMessage* previous = _message;
    _message = message;
    if (previous)
        previous->Release();
    return *this;
}

QORThrMessage_var::~QORThrMessage_var()
{
    if (_message)
        _message->Release();
}

int QORRegisterThrMessageFactory(const char* className, QORThrMessageFactory factory)
{
    if (!className || !*className || !factory)
        return -1;
    FactoryRegistry& registry = Factories();
    std::lock_guard<std::mutex> guard(registry.mutex);
    registry.byName[className] = factory;
    return 0;
}

QORThrMessage* QORCreateThrMessage(const char* className)
{
    if (!className || !*className || std::strlen(className) > static_cast<size_t>(maximumNameLength))
        return nullptr;
    QORThrMessageFactory factory = nullptr;
    {
        // The lock covers only the look-up. The factory runs after it is released, so it may
        // itself register or create messages without deadlock.
        FactoryRegistry& registry = Factories();
        std::lock_guard<std::mutex> guard(registry.mutex);
        auto found = registry.byName.find(className);
        if (found != registry.byName.end())
            factory = found->second;
    }
    if (!factory) {
        // For "QORThrMessage" this gives "QORThrMsgCreateQORThrMessage", the function defined
        // below.
        const std::string exported = std::string("QORThrMsgCreate") + className;
        factory = reinterpret_cast<QORThrMessageFactory>(dlsym(RTLD_DEFAULT, exported.c_str()));
    }
    return factory ? factory() : nullptr;
}

extern "C" QORThrMessage* QORThrMsgCreateQORThrMessage()
{
    return new (std::nothrow) QORThrMessage;
}
