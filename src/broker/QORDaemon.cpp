// One daemon record of the broker's list: its name, host, port and peer address.

#include "QORDaemon.h"

#include <cstring>

namespace {

char* CopyOf(const char* text)
{
    if (!text)
        text = "";
    size_t length = std::strlen(text);
    char* copy = new char[length + 1];
    std::memcpy(copy, text, length + 1);
    return copy;
}

} // namespace

QORDaemon::QORDaemon(const char* name, const char* host, int port, const char* declarer)
    : _name(CopyOf(name)), _host(CopyOf(host)), _port(port), _declarer(CopyOf(declarer)), _next(nullptr)
{
}

QORDaemon::~QORDaemon()
{
    delete[] _name;
    delete[] _host;
    delete[] _declarer;
}
