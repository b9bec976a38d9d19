#pragma once

// What the harnesses share: connected socket pairs fed from the fuzzer's
// bytes, a quiet trace, name look-ups kept off the network, and a check that
// turns a broken expectation into a crash libFuzzer reports.

#include "WireTokens.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

namespace qorvrfuzz {

// The I/O time-out of every harness: no read can wait for longer. The peer's
// bytes and its end are always there before the code under test reads, so
// only a fault could wait for it; it is long enough that a loaded machine
// (slow loopback delivery) does not fail a sound read.
constexpr int kIOTimeoutMs = 1000;

// Once per process: the short I/O time-out, traces swallowed (they would
// cost more than the code under test), and host names resolved only when
// they are numeric addresses or "localhost", so no look-up leaves the machine.
void PrepareProcess();

// Two connected ends: `near` is handed to the code under test, `far` plays
// the peer. Closed by the destructor unless taken.
struct Pair {
    int near = -1;
    int far = -1;
    Pair() = default;
    Pair(const Pair&) = delete;
    Pair& operator=(const Pair&) = delete;
    ~Pair();
    // Gives up the near end (its new owner closes it).
    int TakeNear();
};

// A Unix-domain pair (no peer address). False when none could be made.
bool MakeLocalPair(Pair* pair);
// A TCP pair over 127.0.0.1 (the near end's peer is 127.0.0.1).
bool MakeLoopbackPair(Pair* pair);

// Writes as much of the bytes into fd as the socket takes without blocking,
// then shuts down the writing side, so the reader meets the end after them.
// Returns how many bytes went in.
size_t FeedAndEnd(int fd, const uint8_t* data, size_t size);

// Every byte that arrives on fd until its peer closes (the code under test
// has closed its end when this is called), or until nothing has come for the
// I/O time-out.
// How it ended goes to ending ("closed", "timed out" or the error) when given.
std::string ReadUntilClosed(int fd, std::string* ending = nullptr);

// The peer of code that connects by itself (the broker client, a daemon
// connection), served on a thread of its own: it takes the next client of the
// listener that opens with the greeting (anything else that connects is
// dropped), sends it the bytes, ends its side and collects what the client
// writes until it closes. Every wait is bounded.
class ScriptedServer {
public:
    ScriptedServer(qorvrtest::RawListener& listener, std::string greeting, const uint8_t* data, size_t size);
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    // Waits for the exchange to end. False when no client opened with the
    // greeting; otherwise what the client wrote after it goes to written.
    bool Finish(std::string* written);

private:
    void Serve(qorvrtest::RawListener& listener, const uint8_t* data, size_t size);

    std::string _greeting;
    std::string _written;
    bool _served = false;
    std::thread _thread;
};

uint32_t BigEndian32(const uint8_t* bytes);

// What a correct token reader yields for bytes that then end: the model the
// harnesses check the code under test against.
struct WireModel {
    const uint8_t* data;
    size_t size;
    size_t position = 0;
    bool failed = false;

    size_t Left() const { return size - position; }
    // A token of that type and payload length: its payload, or false (and
    // failed for good) when the bytes hold no such token.
    bool Fixed(uint8_t type, size_t length, const uint8_t** payload);
    // A string into a buffer of bufferSize bytes: -1 once failed, else 1 when
    // cut to the buffer and 0 when whole; kept is the text the buffer holds.
    int String(size_t bufferSize, std::string* kept);
    // A string as a receiver compares it: cut to the buffer, then at its first NUL.
    std::string Word(size_t bufferSize);
    // An int, 0 once failed.
    int Int();
};

// Aborts with the message when the condition does not hold.
void Check(bool condition, const char* what);

} // namespace qorvrfuzz
