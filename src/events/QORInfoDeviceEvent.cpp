// The description of an event kind: name, ordinal, subscription and layout of its values.

#include "QORInfoDeviceEvent.h"

#include <cstring>

namespace {

// A copy of name, two bytes longer, in the short buffer when it fits there,
// else in a new buffer; null for null.
char* Duplicate(const char* name, char* shortBuffer, size_t shortSize)
{
    if (!name)
        return nullptr;
    const size_t length = std::strlen(name);
    char* copy = length + 2 <= shortSize ? shortBuffer : new char[length + 2];
    std::memmove(copy, name, length + 1);
    return copy;
}

} // namespace

void QORInfoDeviceEvent::FreeName()
{
    if (_name != _shortName)
        delete[] _name;
    _name = nullptr;
}

void QORInfoDeviceEvent::TakeName(const char* name)
{
    if (!name) {
        FreeName();
        return;
    }
    const size_t length = std::strlen(name);
    if (length + 2 <= sizeof _shortName) {
        // name may be this description's own short buffer: memmove.
        char* copy = Duplicate(name, _shortName, sizeof _shortName);
        if (_name != _shortName)
            delete[] _name;
        _name = copy;
        return;
    }
    // Copied before the old buffer goes: name may be this description's own.
    char* copy = Duplicate(name, nullptr, 0);
    FreeName();
    _name = copy;
}

QORInfoDeviceEvent::QORInfoDeviceEvent(const QORInfoDeviceEvent* src)
{
    if (src)
        *this = *src;
}

QORInfoDeviceEvent::QORInfoDeviceEvent(const QORInfoDeviceEvent& src) : QORInfoDeviceEvent(&src) {}

QORInfoDeviceEvent& QORInfoDeviceEvent::operator=(const QORInfoDeviceEvent& src)
{
    if (this != &src) {
        TakeName(src._name);
        _method = src._method;
        _instance = src._instance;
        _number = src._number;
        _nbIntegers = src._nbIntegers;
        _nbBooleans = src._nbBooleans;
        _nbDoubles = src._nbDoubles;
        _subscribed.store(src._subscribed.load());
    }
    return *this;
}

QORInfoDeviceEvent::~QORInfoDeviceEvent()
{
    FreeName();
    _instance = nullptr;
}

const char* QORInfoDeviceEvent::GetName() const
{
    return _name ? _name : "Unnamed";
}

void QORInfoDeviceEvent::SetInfoType(const char* name, int number)
{
    TakeName(name);
    _number = number;
}

void QORInfoDeviceEvent::SetValueCounts(int nbIntegers, int nbBooleans, int nbDoubles)
{
    _nbIntegers = nbIntegers;
    _nbBooleans = nbBooleans;
    _nbDoubles = nbDoubles;
}

void QORInfoDeviceEvent::SetFunction(QORBaseUnknown* instance, QORDeviceFieldModifier method)
{
    if (instance && method) {
        _instance = instance;
        _method = method;
    } else if (!instance && !method) {
        _instance = nullptr;
        _method = nullptr;
    }
}
