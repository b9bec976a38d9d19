// One client connection served by the broker's loop.
#include "QORBrokerConnection.h"

#include "QORSocketCalls.h"

#include <cerrno>

namespace {

constexpr size_t kReadChunk = 4096;

} // namespace

QORBrokerConnection::QORBrokerConnection(int fd, unsigned long long id, long long deadlineMs)
    : _fd(fd), _id(id), _deadlineMs(deadlineMs)
{
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(_fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0)
        QORFormatAddress(reinterpret_cast<const sockaddr*>(&peer), _peerAddress);
}

QORBrokerConnection::~QORBrokerConnection()
{
    if (_fd >= 0)
        QORCloseSocket(_fd);
}

short QORBrokerConnection::WantedEvents() const
{
    switch (_phase) {
    case ReadingRequest:
        // What is left of the challenge goes out while the reply is read.
        return static_cast<short>(POLLIN | (_sent < _out.size() ? POLLOUT : 0));
    case Waiting:
        // Only the close of the peer matters now; what else it sends waits.
        return 0;
    case Answering:
        return static_cast<short>((_sent < _out.size() ? POLLOUT : 0) | (_peerClosed ? 0 : POLLIN));
    default:
        return 0;
    }
}

void QORBrokerConnection::OnReadable()
{
    unsigned char buffer[kReadChunk];
    for (;;) {
        long received = QORReceive(_fd, buffer, sizeof buffer);
        const int error = received < 0 ? QORSocketError() : 0;
        if (received > 0) {
            if (_phase == ReadingRequest && _request.GetState() == QORBrokerRequest::Reading)
                _request.Feed(buffer, static_cast<size_t>(received));
            if (_request.GetState() == QORBrokerRequest::Failed) {
                _phase = Finished;
                return;
            }
            // A whole request is dispatched before more is read.
            if (IsRequestReady())
                return;
            continue;
        }
        if (received < 0 && error == EINTR)
            continue;
        if (received < 0 && (error == EAGAIN || error == EWOULDBLOCK))
            return;
        // Closed or broken: a request cut short is never answered; after the
        // answer, the close is the end of the exchange.
        _peerClosed = true;
        if (_phase == ReadingRequest && !IsRequestReady())
            _phase = Finished;
        FinishWhenDone();
        return;
    }
}

void QORBrokerConnection::Answer(const std::string& bytes)
{
    // After the rest of a challenge, if any is still to go.
    _out.erase(0, _sent);
    _out += bytes;
    _sent = 0;
    _phase = Answering;
    OnWritable();
}

void QORBrokerConnection::Continue(const std::string& bytes, QORBrokerRequest::Opening next)
{
    _out.erase(0, _sent);
    _out += bytes;
    _sent = 0;
    _request = QORBrokerRequest();
    _request.Expect(next);
    _phase = ReadingRequest;
    if (!SendPending())
        _phase = Finished;
}

void QORBrokerConnection::NoteChallenge(const std::string& clientNonce, const std::string& serverNonce)
{
    _clientNonce = clientNonce;
    _serverNonce = serverNonce;
}

void QORBrokerConnection::OnWritable()
{
    if (_phase != Answering && _phase != ReadingRequest)
        return;
    if (!SendPending()) {
        _phase = Finished;
        return;
    }
    FinishWhenDone();
}

bool QORBrokerConnection::SendPending()
{
    while (_sent < _out.size()) {
        long sent = QORSend(_fd, _out.data() + _sent, _out.size() - _sent);
        const int error = sent < 0 ? QORSocketError() : 0;
        if (sent > 0) {
            _sent += static_cast<size_t>(sent);
            continue;
        }
        if (sent < 0 && error == EINTR)
            continue;
        return sent < 0 && (error == EAGAIN || error == EWOULDBLOCK);
    }
    return true;
}

// The exchange is over once the answer is out and the peer has closed.
void QORBrokerConnection::FinishWhenDone()
{
    if (_phase == Answering && _sent >= _out.size() && _peerClosed)
        _phase = Finished;
}
