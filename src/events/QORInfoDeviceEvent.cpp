#include "QORInfoDeviceEvent.h"

#include <cstring>

namespace {

// A new buffer two bytes longer than the name, holding the name.
char* Duplicate(const char* name)
{
    if (!name)
        return nullptr;
    const size_t length = std::strlen(name);
    char* copy = new char[length + 2];
    std::memcpy(copy, name, length + 1);
    return copy;
}

} // namespace

QORInfoDeviceEvent::QORInfoDeviceEvent(const QORInfoDeviceEvent* src)
{
    if (src)
        *this = *src;
}

QORInfoDeviceEvent::QORInfoDeviceEvent(const QORInfoDeviceEvent& src) : QORInfoDeviceEvent(&src) {}

QORInfoDeviceEvent& QORInfoDeviceEvent::operator=(const QORInfoDeviceEvent& src)
{
    if (this != &src) {
        char* name = Duplicate(src._name);
        delete[] _name;
        _name = name;
        _method = src._method;
        _instance = src._instance;
        _number = src._number;
        _subscribed.store(src._subscribed.load());
    }
    return *this;
}

QORInfoDeviceEvent::~QORInfoDeviceEvent()
{
    delete[] _name;
    _name = nullptr;
    _instance = nullptr;
}

const char* QORInfoDeviceEvent::GetName() const
{
    return _name ? _name : "Unnamed";
}

void QORInfoDeviceEvent::SetInfoType(const char* name, int number)
{
    // Duplicated before the old buffer goes: name may be this description's own.
    char* copy = Duplicate(name);
    delete[] _name;
    _name = copy;
    _number = number;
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
