#pragma once

// One client connection of a daemon's hub: its bytes both ways, where its
// request stands, and, for a host that streams, the records queued for it and
// the answers it owes. Touched under the hub's serving lock only.

#include "QORNetwork.h"
#include "QORVRWireBuffer.h"

#include <deque>
#include <string>
#include <vector>

class QORVRHostLink {
public:
    enum Phase {
        kIdentity,      // reading the first token
        kAuthNonce,     // token mode: reading the client's nonce after "AUTH"
        kAuthProof,     // token mode: reading the client's proof
        kCommand,       // reading the command after "ORVIX"
        kAwaitingKinds, // the driver's kind list is being learnt
        kListing,       // listing the kinds, one reference answer per kind
        kAwaitingPing,  // the driver runs its ping action
        kAwaitingStream,// a stream was asked for; the driver's stream has not begun
        kStreaming,
        kEnding,        // the end marker went out; one answer (or STOP) is due
        kRelaying,      // a stream relayed byte for byte (a driver the hub cannot read)
        kDraining,      // the request is over: what comes is dropped until the peer closes
        kClosed,
    };
    enum Request { kNoRequest, kList, kStream, kPipelinedStream };

    QORVRHostLink(int fileDescriptor, const char* peerAddress, long long nowMs);
    ~QORVRHostLink();
    QORVRHostLink(const QORVRHostLink&) = delete;
    QORVRHostLink& operator=(const QORVRHostLink&) = delete;

    // One recv without blocking into the input (or dropped while draining).
    // False when the peer has closed or the connection broke.
    bool ReceiveAvailable(long long nowMs);
    // Sends what it can of the output without blocking; false when the
    // connection broke.
    bool SendAvailable(long long nowMs);
    void Close();

    // Queues one record (or the end marker) of the stream for this host.
    void QueueRecord(std::string record);
    // One record of the driver, its reference replaced by this host's, queued
    // and released: written straight to the output when nothing waits ahead
    // of it and the stream has room (no copy kept in the queue).
    void QueueRecordAs(const char* record, size_t length, int32_t reference, long long nowMs);
    // Moves queued records to the output as its stream mode allows. The end
    // marker, when it goes, moves the host to kEnding.
    void ReleaseRecords(long long nowMs);
    // Records of the driver this host can still take without waiting on it:
    // pipelined, its window's room; classic, one in flight (its answer
    // owed) and the next one ready behind it, so the host's answer is met
    // by a record at once.
    int RoomForRecords() const;
    // Stalled: something of the stream waits on this host.
    bool IsWaitingOnPeer() const;
    void StartDraining(long long nowMs, long long limitMs);

    int fd = -1;
    std::string peerAddress;
    Phase phase = kIdentity;
    Request request = kNoRequest;
    bool peerClosed = false;
    QORVRWireInput input;
    std::string output;
    size_t outputSent = 0;
    bool pollingOutput = false; // the hub's thread waits for room to send it
    long long deadlineMs = 0; // 0: none
    long long lastProgressMs = 0;

    // The authenticated mode's exchange: the nonces, and whether it passed.
    std::string clientNonce;
    std::string serverNonce;
    bool admitted = false;

    // Listing.
    size_t nextKind = 0;
    std::vector<int> givenReferences;
    // Ping.
    long long pingTicket = 0;

    // Stream: the host's reference for each internal one (empty: as they are).
    std::vector<int> references;
    bool pipelined = false;
    int granted = 0;
    long long inFlight = 0; // pipelined: sent and not acknowledged
    bool answerOwed = false; // classic: a record went out, its answer not in
    bool endQueued = false;
    bool relayEnded = false;
    bool streamOver = false; // the driver's stream ended without an end marker
    std::deque<std::string> queued;
    size_t queuedBytes = 0;

private:
    static bool IsEndMarker(const char* record, size_t length);
    static bool IsEndMarker(const std::string& record);
    bool CanReleaseRecord() const;
};
