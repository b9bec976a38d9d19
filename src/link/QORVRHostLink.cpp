// One client connection of a daemon's hub.
#include "QORVRHostLink.h"

#include "QORSocketCalls.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

// Buffers one client connection in both directions and meters the records of its stream. A record
// passes from queued to output when the host's window allows it, and from output to the socket as
// far as the socket takes it without blocking. A pipelined host may have up to granted records in
// flight; a classic one has a single unanswered record. Nothing here locks, as the hub serves its
// hosts under _serveMutex.
QORVRHostLink::QORVRHostLink(int fileDescriptor, const char* address, long long nowMs)
    : fd(fileDescriptor), peerAddress(address ? address : ""), lastProgressMs(nowMs)
{
}

QORVRHostLink::~QORVRHostLink()
{
    Close();
}

// Can be called again, as the destructor does: fd at -1 prevents a second close of a number the
// system may have reused.
void QORVRHostLink::Close()
{
    if (fd >= 0)
        QORCloseSocket(fd);
    fd = -1;
    phase = kClosed;
    queued.clear();
    queuedBytes = 0;
}

bool QORVRHostLink::ReceiveAvailable(long long nowMs)
{
    char bytes[65536];
    long got = QORReceive(fd, bytes, sizeof bytes, false);
    if (got > 0) {
        lastProgressMs = nowMs;
        // While draining, bytes are still read off the socket but dropped.
        if (phase != kDraining)
            input.Append(bytes, size_t(got));
        return true;
    }
    // A read of 0 is the peer's end: it gets error 0 and so falls through to peerClosed.
    const int error = got < 0 ? QORSocketError() : 0;
    if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR)
        return true;
    peerClosed = true;
    return false;
}

// True can also mean that the socket is full and bytes remain past outputSent; false means that
// the connection failed.
bool QORVRHostLink::SendAvailable(long long nowMs)
{
    while (outputSent < output.size()) {
        long sent = QORSend(fd, output.data() + outputSent, output.size() - outputSent, false);
        if (sent > 0) {
            outputSent += size_t(sent);
            lastProgressMs = nowMs;
            continue;
        }
        const int error = sent < 0 ? QORSocketError() : 0;
        if (error == EINTR)
            continue;
        if (error == EAGAIN || error == EWOULDBLOCK)
            return true;
        return false;
    }
    output.clear();
    outputSent = 0;
    return true;
}

bool QORVRHostLink::IsEndMarker(const char* record, size_t length)
{
    static const char kMarker[5] = {'I', '\xff', '\xff', '\xff', '\xff'};
    return length == 5 && std::memcmp(record, kMarker, 5) == 0;
}

bool QORVRHostLink::IsEndMarker(const std::string& record)
{
    return IsEndMarker(record.data(), record.size());
}

bool QORVRHostLink::CanReleaseRecord() const
{
    return phase == kStreaming && (pipelined ? inFlight < granted : !answerOwed);
}

// Builds the record at the end of output, sparing a queue entry when it may go at once. The
// reference overwrites the record's first bytes, so the record must be long enough to hold it.
void QORVRHostLink::QueueRecordAs(const char* record, size_t length, int32_t reference, long long nowMs)
{
    const size_t at = output.size();
    output.append(record, length);
    QORVRWriteIntValue(&output[at], reference);
    // An earlier queued record must go first, and an end marker needs the phase change in
    // ReleaseRecords.
    const bool direct = queued.empty() && CanReleaseRecord() && !IsEndMarker(output.data() + at, length);
    if (direct) {
        // What ReleaseRecords does for a record at the queue's front.
        if (pipelined)
            ++inFlight;
        else
            answerOwed = true;
        return;
    }
    std::string translated = output.substr(at);
    output.resize(at);
    QueueRecord(std::move(translated));
    ReleaseRecords(nowMs);
}

void QORVRHostLink::QueueRecord(std::string record)
{
    if (IsEndMarker(record))
        endQueued = true;
    queuedBytes += record.size();
    queued.push_back(std::move(record));
}

void QORVRHostLink::ReleaseRecords(long long nowMs)
{
    while (phase == kStreaming && !queued.empty()) {
        // A pipelined marker ignores the window: with granted 2 and inFlight 2, a record waits but
        // the marker goes.
        bool marker = IsEndMarker(queued.front());
        // The classic end marker, as a record, waits for the last answer.
        bool blocked = pipelined ? !marker && inFlight >= granted : answerOwed;
        if (blocked)
            return;
        output += queued.front();
        queuedBytes -= queued.front().size();
        queued.pop_front();
        if (marker) {
            phase = kEnding;
            deadlineMs = 0;
            lastProgressMs = nowMs;
            return;
        }
        if (pipelined)
            ++inFlight;
        else
            answerOwed = true;
    }
}

int QORVRHostLink::RoomForRecords() const
{
    if (phase != kStreaming || endQueued || streamOver)
        return 0;
    // For example, granted 8 with 5 in flight and 2 queued leaves room for 1.
    const long long taken = static_cast<long long>(queued.size()) + (pipelined ? inFlight : (answerOwed ? 1 : 0));
    const long long capacity = pipelined ? granted : 2;
    return static_cast<int>(std::max(0LL, capacity - taken));
}

bool QORVRHostLink::IsWaitingOnPeer() const
{
    if (outputSent < output.size())
        return true;
    if (phase != kStreaming)
        return false;
    // A full window with nothing queued holds nothing up, so it does not count as waiting.
    return pipelined ? inFlight >= granted && !queued.empty() : answerOwed;
}

// Leaves output alone, so bytes already released can still be sent.
void QORVRHostLink::StartDraining(long long nowMs, long long limitMs)
{
    phase = kDraining;
    input.Clear();
    queued.clear();
    queuedBytes = 0;
    deadlineMs = nowMs + limitMs;
}
