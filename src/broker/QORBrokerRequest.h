#pragma once

#include <cstddef>

// One client's request to the broker, parsed from the bytes as they come
// (the broker never waits inside a token): the first token, then, for
// "DAEMON", the name, host and port, and for "UN_DAEMON", the name. Strings
// keep at most the receivers' buffer sizes of the protocol (word 64, name 64,
// host 80, NUL included); the rest is dropped, as a classic receiver does.
// In the authenticated mode the opening differs: "AUTH" and the client's
// nonce (any other first word is whole at once, to be refused), then the
// client's proof alone; the classic request follows.
// Whether a string held a NUL or another control byte anywhere is kept, so
// that a text cut at a NUL is never taken for the whole.
class QORBrokerRequest {
public:
    enum State { Reading, Complete, Failed };
    static constexpr size_t kWordSize = 64;
    static constexpr size_t kNameSize = 64;
    static constexpr size_t kHostSize = 80;
    // A nonce or a proof of the authenticated mode, with room to spare.
    static constexpr size_t kAuthTextSize = 72;
    enum Opening { Classic, Authenticating, Proof };

    // Which request this is; Classic unless told before the first byte.
    void Expect(Opening opening);
    Opening GetOpening() const { return _opening; }

    // Parses what it can of the bytes; returns how many belong to the
    // request (after Complete or Failed the rest is not its business).
    size_t Feed(const unsigned char* bytes, size_t length);
    State GetState() const { return _state; }

    const char* GetWord() const { return _word; }
    const char* GetName() const { return _name; }
    const char* GetHost() const { return _host; }
    int GetPort() const { return _port; }
    // The nonce after "AUTH", or the proof.
    const char* GetAuthText() const { return _authText; }
    // False when the string held a byte below 0x20 (NUL included) or 0x7F.
    bool IsNameClean() const { return _nameClean; }
    bool IsHostClean() const { return _hostClean; }

private:
    enum Field { WordField, NameField, HostField, PortField, AuthField };
    enum Step { TypeByte, Header, Body };

    size_t FeedHeader(const unsigned char* bytes, size_t length);
    size_t FeedBody(const unsigned char* bytes, size_t length);
    void FieldDone();
    char* FieldBuffer(size_t* size, bool** clean);

    State _state = Reading;
    Opening _opening = Classic;
    Field _field = WordField;
    Step _step = TypeByte;
    unsigned char _header[4] = {};
    size_t _headerHave = 0;
    size_t _bodyLeft = 0;
    size_t _kept = 0;

    char _word[kWordSize] = {};
    char _name[kNameSize] = {};
    char _host[kHostSize] = {};
    char _authText[kAuthTextSize] = {};
    int _port = 0;
    bool _wordClean = true;
    bool _nameClean = true;
    bool _hostClean = true;
    bool _authClean = true;
};
