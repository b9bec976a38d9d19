#pragma once

#include "QORBrokerRequest.h"
#include "QORNetwork.h"

#include <string>

// One client of the broker's loop: a non-blocking socket, the request parsed
// as its bytes come, the answer waiting to go out, and one deadline for the
// whole exchange (request, answer and the drain until the client closes).
class QORBrokerConnection {
public:
    enum Phase {
        ReadingRequest, // bytes go to the request
        Waiting,        // the request is whole; its answer is being worked out
        Answering,      // the answer goes out while the rest is drained
        Finished,       // to be closed
    };

    QORBrokerConnection(int fd, unsigned long long id, long long deadlineMs);
    ~QORBrokerConnection();
    QORBrokerConnection(const QORBrokerConnection&) = delete;
    QORBrokerConnection& operator=(const QORBrokerConnection&) = delete;

    int GetFileDescriptor() const { return _fd; }
    unsigned long long GetId() const { return _id; }
    long long GetDeadlineMs() const { return _deadlineMs; }
    Phase GetPhase() const { return _phase; }
    const QORBrokerRequest& GetRequest() const { return _request; }
    // "" when the peer has no IP address.
    const char* GetPeerAddress() const { return _peerAddress; }
    // poll's events for the phase.
    short WantedEvents() const;

    // Reads what has come (without blocking): into the request while it is
    // being read, else dropped. Ends the connection when the peer closed or
    // failed; a request whose stream broke is never answered.
    void OnReadable();
    // Sends what it can of the answer.
    void OnWritable();
    // Queues the answer (token bytes) and moves on to Answering.
    void Answer(const std::string& bytes);
    // The request got no answer: from Waiting straight to the drain.
    void AnswerNothing() { Answer(""); }
    void Finish() { _phase = Finished; }
    // True once the request is whole and has not been dispatched yet.
    bool IsRequestReady() const { return _phase == ReadingRequest && _request.GetState() == QORBrokerRequest::Complete; }
    void MarkWaiting() { _phase = Waiting; }

    // The authenticated mode: its first request is the opening, not a
    // classic one.
    void ExpectProof() { _request.Expect(QORBrokerRequest::Authenticating); }
    // Sends bytes and reads the next request, of this opening, on the same
    // connection (and within the same deadline).
    void Continue(const std::string& bytes, QORBrokerRequest::Opening next);
    // The nonces of the challenge sent, kept for checking the proof.
    void NoteChallenge(const std::string& clientNonce, const std::string& serverNonce);
    const std::string& GetClientNonce() const { return _clientNonce; }
    const std::string& GetServerNonce() const { return _serverNonce; }
    // True once the peer proved it holds the token.
    bool IsProven() const { return _proven; }
    void MarkProven() { _proven = true; }

private:
    void Drop(const unsigned char* bytes, size_t length);
    void FinishWhenDone();
    // Sends what it can of _out; false when the peer is gone.
    [[nodiscard]] bool SendPending();

    int _fd;
    unsigned long long _id;
    long long _deadlineMs;
    Phase _phase = ReadingRequest;
    QORBrokerRequest _request;
    QORAddressText _peerAddress = {};
    std::string _out;
    size_t _sent = 0;
    bool _peerClosed = false;
    bool _proven = false;
    std::string _clientNonce;
    std::string _serverNonce;
};
