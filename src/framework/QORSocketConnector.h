#pragma once

#include "QORExport.h"

class QORSockets;

// A listening TCP socket. Declare takes IPv4 and IPv6 clients from every
// address where the machine has IPv6 (one dual-stack socket), plain IPv4
// otherwise. DeclareOn listens on a chosen address only; on loopback it holds
// one socket for 127.0.0.1 and one for ::1, so that clients of "localhost"
// reach it whichever address they try first (and on the machine's own name
// where that is a loopback address too).
class QORVR_EXPORT QORSocketConnector {
public:
    // Results of TakeClient.
    static constexpr int kAccepted = 0;
    static constexpr int kNoClient = 1;
    static constexpr int kOutOfDescriptors = 2;
    static constexpr int kFailed = -1;
    // How long an accepting loop leaves its clients in the queue after the
    // process ran out of descriptors, before it tries again.
    static constexpr int kOutOfDescriptorsPauseMs = 100;
    static constexpr int kMaxListeners = 8;

    // Port 0 lets the system pick a free port (read it back with GetPort);
    // only the low 16 bits of port are used.
    QORSocketConnector(int port, int backlog = 10);
    ~QORSocketConnector();
    QORSocketConnector(const QORSocketConnector&) = delete;
    QORSocketConnector& operator=(const QORSocketConnector&) = delete;

    // Binds (SO_REUSEADDR) and listens on every address: 0 when listening,
    // -1 when the port cannot be bound.
    [[nodiscard]] int Declare(void* = nullptr);
    // Binds and listens on that address only: null, "", "localhost" or
    // "loopback" is the loopback of both families (with the machine's name
    // where it resolves to a loopback address); "any", "*", "0.0.0.0" or
    // "::" is every address (as Declare); anything else is a numeric address
    // or a name, every address it resolves to (at most kMaxListeners). 0 when
    // listening on all of them, -1 otherwise (nothing is left listening).
    [[nodiscard]] int DeclareOn(const char* address);
    // The port actually bound; 0 while not listening.
    unsigned short GetPort() const { return _boundPort; }
    // Blocks until a client connects: 0 and a new socket owned by the caller,
    // or -1 (and null). To wake it, connect to it. When the process has run
    // out of descriptors it traces that, leaves the client queued, pauses
    // kOutOfDescriptorsPauseMs and goes on: it never fails for that.
    int Accept(QORSockets** socket);
    // Takes one queued client without waiting: kAccepted and its descriptor
    // (non-blocking, close-on-exec, owned by the caller), kNoClient,
    // kOutOfDescriptors (traced; pause kOutOfDescriptorsPauseMs before the
    // next try, as the clients stay queued) or kFailed.
    [[nodiscard]] int TakeClient(int* fileDescriptor);
    int Close();
    // The first listening socket (-1 while not listening).
    int GetFileDescriptor() const { return _count > 0 ? _fds[0] : -1; }
    // Every listening socket, for a loop that polls them itself.
    int GetListenerCount() const { return _count; }
    int GetListener(int index) const { return index >= 0 && index < _count ? _fds[index] : -1; }

private:
    int AddListener(int fd);
    int DeclareOnLoopback();
    int DeclareOnResolved(const char* address, bool loopbackOnly = false);
    int AcceptFrom(int listener, int* fileDescriptor);
    void NoteOutOfDescriptors(int error);
    void NoteDescriptorsBack();

    unsigned short _port;
    int _backlog;
    int _fds[kMaxListeners] = {};
    int _count = 0;
    int _nextListener = 0;
    bool _outOfDescriptors = false;
    unsigned short _boundPort = 0;
};

// The address listeners take their clients from unless told otherwise: the
// environment variable QORVRListen when it is set and not empty, else
// "loopback". The text stays valid until the environment changes.
QORVR_EXPORT const char* QORDefaultListenAddress();
// 1 when a listen address means every address ("any", "*", "0.0.0.0", "::").
QORVR_EXPORT int QORIsEveryAddress(const char* address);
// The words for the errno value a failed Declare or DeclareOn leaves, as
// Linux gives them ("Address already in use") on every platform: Windows'
// strerror knows none of the socket errors.
QORVR_EXPORT const char* QORListenErrorText(int error);
