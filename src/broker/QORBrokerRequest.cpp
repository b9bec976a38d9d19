// The broker's incremental parser of one client request.
#include "QORBrokerRequest.h"

#include "QORSockets.h"

#include <cstdint>
#include <cstring>

namespace {

constexpr unsigned char kStringType = 'S';
constexpr unsigned char kIntType = 'I';

// Bytes from 0x80 up are not flagged, so UTF-8 text passes.
bool IsControl(unsigned char byte)
{
    return byte < 0x20 || byte == 0x7F;
}

// Each byte is widened before its shift, since a promoted int could not hold a top byte of 0x80 or
// more; 00 00 01 02 gives 258.
uint32_t BigEndian32(const unsigned char* in)
{
    return (uint32_t{in[0]} << 24) | (uint32_t{in[1]} << 16) | (uint32_t{in[2]} << 8) | uint32_t{in[3]};
}

} // namespace

void QORBrokerRequest::Expect(Opening opening)
{
    _opening = opening;
    _field = opening == Proof ? AuthField : WordField;
}

// Progress inside a token lives in the members, so input may be split at any byte, even within a
// length, and the next call resumes there.
size_t QORBrokerRequest::Feed(const unsigned char* bytes, size_t length)
{
    size_t used = 0;
    while (used < length && _state == Reading) {
        if (_step == TypeByte) {
            unsigned char wanted = _field == PortField ? kIntType : kStringType;
            // A wrong type fails at once, as the classic reader does.
            if (bytes[used++] != wanted) {
                _state = Failed;
                break;
            }
            _step = Header;
            _headerHave = 0;
        } else if (_step == Header) {
            used += FeedHeader(bytes + used, length - used);
        } else {
            used += FeedBody(bytes + used, length - used);
        }
    }
    return used;
}

size_t QORBrokerRequest::FeedHeader(const unsigned char* bytes, size_t length)
{
    size_t take = sizeof _header - _headerHave;
    if (take > length)
        take = length;
    std::memcpy(_header + _headerHave, bytes, take);
    _headerHave += take;
    if (_headerHave < sizeof _header)
        return take;
    uint32_t value = BigEndian32(_header);
    if (_field == PortField) {
        // The four header bytes are the number itself and no body follows; FF FF FF FF becomes -1.
        _port = static_cast<int32_t>(value);
        FieldDone();
        return take;
    }
    if (value > QORSockets::kMaxStringLength) {
        _state = Failed;
        return take;
    }
    _bodyLeft = value;
    _kept = 0;
    _step = Body;
    // Ending the field here keeps an empty last string from waiting for a byte that may not come.
    if (_bodyLeft == 0)
        FieldDone();
    return take;
}

size_t QORBrokerRequest::FeedBody(const unsigned char* bytes, size_t length)
{
    size_t size = 0;
    bool* clean = nullptr;
    char* buffer = FieldBuffer(&size, &clean);
    size_t take = _bodyLeft < length ? _bodyLeft : length;
    // Bytes beyond the buffer are still checked and counted, so the next token starts at the right
    // place. Of a 70-byte name, 63 are kept and the NUL takes the 64th place.
    for (size_t i = 0; i < take; ++i) {
        if (IsControl(bytes[i]))
            *clean = false;
        if (_kept + 1 < size)
            buffer[_kept++] = static_cast<char>(bytes[i]);
    }
    buffer[_kept] = '\0';
    _bodyLeft -= take;
    if (_bodyLeft == 0)
        FieldDone();
    return take;
}

char* QORBrokerRequest::FieldBuffer(size_t* size, bool** clean)
{
    switch (_field) {
    case NameField:
        *size = sizeof _name;
        *clean = &_nameClean;
        return _name;
    case HostField:
        *size = sizeof _host;
        *clean = &_hostClean;
        return _host;
    case AuthField:
        *size = sizeof _authText;
        *clean = &_authClean;
        return _authText;
    // This serves the word; a port never gets here, as FeedHeader finishes it.
    default:
        *size = sizeof _word;
        *clean = &_wordClean;
        return _word;
    }
}

void QORBrokerRequest::FieldDone()
{
    // The next field starts with its own type byte; after the last one, _state ends the loop in
    // Feed instead.
    _step = TypeByte;
    switch (_field) {
    case WordField:
        if (_opening == Authenticating && std::strcmp(_word, "AUTH") == 0)
            _field = AuthField; // the client's nonce
        else if (_opening == Authenticating)
            _state = Complete; // to be refused
        else if (std::strcmp(_word, "DAEMON") == 0 || std::strcmp(_word, "UN_DAEMON") == 0)
            _field = NameField;
        else
            _state = Complete;
        break;
    case NameField:
        // The first word is still in _word and decides the path: UN_DAEMON ends with the name,
        // DAEMON goes on to host and port.
        if (std::strcmp(_word, "DAEMON") == 0)
            _field = HostField;
        else
            _state = Complete;
        break;
    case HostField:
        _field = PortField;
        break;
    case PortField:
    case AuthField:
        _state = Complete;
        break;
    }
}
