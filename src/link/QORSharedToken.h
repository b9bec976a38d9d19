// The shared token of the authenticated mode: where it comes from and the
// challenge-response by which peers prove they hold it.
#pragma once

#include "QORExport.h"

#include <string>

class QORSockets;

// When a token is in use (a program's --token-file, else the environment
// variable QORVRTokenFile), every server (broker, daemon) refuses a peer that
// does not prove it holds the token, and every client proves it right after
// connecting. The token never travels: each side sends an HMAC-SHA256 of both
// sides' fresh nonces under it.
//
//   client -> server  S "AUTH", S client nonce (32 hex digits)
//   server -> client  S "AUTH", S server nonce, S server proof
//   client -> server  S client proof (after checking the server's)
//   server -> client  S "OK" (the classic exchange follows) or S "ERROR"
//
// A classic server answers "AUTH" with "ERROR" (broker) or nothing (daemon),
// so a client with a token is refused cleanly; a classic client's first
// token is answered "ERROR" by a server with a token.
class QORVR_EXPORT QORSharedToken {
public:
    static constexpr const char* kAuthWord = "AUTH";
    // A token shorter than this is refused: it could be guessed.
    static constexpr size_t kMinimumLength = 16;
    static constexpr size_t kMaximumLength = 4096;

    enum class Mode { Off, On, Broken };

    // Reads a token from a regular file that its owner alone may read or
    // write (mode 0600 or stricter, owned by this user). Trailing white
    // space is dropped. 0, or -1 with the reason in error.
    [[nodiscard]] static int ReadFile(const char* path, std::string& token, std::string& error);

    // Makes path the process's token file. 0, or -1 with the reason in
    // error; the mode is then Broken, so nothing talks unauthenticated by
    // mistake.
    static int UseFile(const char* path, std::string& error);
    // Uses this token (tests); an empty one turns the mode off.
    static void UseToken(const std::string& token);
    // Off, On, or Broken when the configured file could not be used. The
    // environment is read at the first call when nothing was set before.
    static Mode GetMode();
    // Why the mode is Broken ("" otherwise).
    static std::string GetError();

    // Client side, right after connecting: true when the server proved it
    // holds the token and accepted the client's proof; true at once when
    // the mode is Off.
    [[nodiscard]] static bool ProveToServer(QORSockets& socket);
    // Server side, when the first token read was kAuthWord: runs the rest of
    // the exchange and answers "OK" or "ERROR". True when the client proved it.
    [[nodiscard]] static bool CheckClient(QORSockets& socket);

    // The same server side in steps, for a loop that never blocks. The
    // answer to a client's nonce: false (answer "ERROR") when the mode is not
    // On or the nonce is malformed.
    static bool AnswerNonce(const char* clientNonce, std::string& serverNonce, std::string& serverProof);
    // True when clientProof is the client's proof for both nonces.
    static bool IsClientProof(const char* clientProof, const char* clientNonce, const std::string& serverNonce);

    // A blocking server's admission, after it read the peer's first token
    // into word: true at once when the mode is Off. Otherwise the word must
    // be kAuthWord and the proof good; word then holds the peer's real first
    // token. A refused peer has been answered "ERROR" (and the refusal traced).
    [[nodiscard]] static bool AdmitPeer(QORSockets& socket, char* word, size_t size);

    // Connects socket (QORSockets::Connect's port and host) and proves the
    // token when one is in use. 0, or -1 with the socket closed.
    [[nodiscard]] static int ConnectAndProve(QORSockets& socket, int port, const char* host);
};
