// The shared token: reading its file safely and the challenge-response.
#include "QORSharedToken.h"

#include "QORLinkTrace.h"
#include "QORSha256.h"
#include "QORSockets.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// Proves to both ends of a connection that the other holds the same token, without sending the
// token. Each side contributes a fresh nonce and returns an HMAC over both. The client runs
// ProveToServer; the server runs AdmitPeer, which reaches CheckClient, and the two must read and
// write in matching order. The mode and token are shared by the process under one mutex, and are
// taken from the environment at first use unless UseFile or UseToken has decided before.
constexpr size_t kNonceBytes = 16;
constexpr size_t kNonceTextLength = 2 * kNonceBytes;
constexpr size_t kProofTextLength = 2 * QORSha256::kDigestSize;
constexpr const char* kProofLabel = "qorvr-auth-1";

struct TokenState {
    std::mutex lock;
    bool decided = false;
    QORSharedToken::Mode mode = QORSharedToken::Mode::Off;
    std::string token;
    std::string error;
};

TokenState& State()
{
    static TokenState state;
    return state;
}

void DropTrailingSpace(std::string& text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' ||
                             text.back() == '\t'))
        text.pop_back();
}

std::string MakeNonce(bool (*fill)(unsigned char*, size_t))
{
    unsigned char bytes[kNonceBytes];
    // An empty result reports that no random bytes came; callers must then give up the exchange.
    if (!fill(bytes, sizeof bytes))
        return {};
    return QORToHex(bytes, sizeof bytes);
}

std::string Proof(const std::string& token, const char* role, const std::string& first,
                  const std::string& second)
{
    // The role keeps the two proofs apart, so a server's proof cannot serve as a client's. The
    // order of the nonces counts: each side puts the other's nonce first.
    const std::string message = std::string(kProofLabel) + "|" + role + "|" + first + "|" + second;
    const QORSha256::Digest digest = QORHmacSha256(token, message);
    return QORToHex(digest.data(), digest.size());
}

bool IsHexOfLength(const char* text, size_t length)
{
    if (std::strlen(text) != length)
        return false;
    for (size_t i = 0; i < length; ++i) {
        const char c = text[i];
        // Capital digits are refused.
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

void DecideFromEnvironment(TokenState& state)
{
    // Set before the outcome is known, so a failed read also stands and the file is not tried
    // again at every connection.
    state.decided = true;
    const char* path = std::getenv("QORVRTokenFile");
    if (!path || !*path)
        return;
    std::string error;
    if (QORSharedToken::ReadFile(path, state.token, error) == 0) {
        state.mode = QORSharedToken::Mode::On;
        return;
    }
    // Broken is kept apart from Off: Off lets peers through without proof, while Broken makes
    // every proof fail.
    state.mode = QORSharedToken::Mode::Broken;
    state.error = "QORVRTokenFile: " + error;
    QORVRDaemonTrace().TraPutLN(("Cannot use the token file: " + state.error).c_str());
}

// The current token, or "" when no peer can be proven (Off or Broken).
std::string CurrentToken(QORSharedToken::Mode& mode)
{
    TokenState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    if (!state.decided)
        DecideFromEnvironment(state);
    mode = state.mode;
    return state.mode == QORSharedToken::Mode::On ? state.token : std::string();
}

} // namespace

int QORSharedToken::ReadFile(const char* path, std::string& token, std::string& error)
{
    const std::string name = path ? path : "";
    std::string text;
    if (ReadPrivateFile(name, text, error) != 0)
        return -1;
    DropTrailingSpace(text);
    // Measured after the trailing space is dropped, so a final newline does not count towards the
    // minimum.
    if (text.size() < kMinimumLength) {
        error = "cannot use " + name + ": the token is shorter than 16 bytes";
        return -1;
    }
    // Written only on success; on failure the caller's token keeps its old value.
    token = text;
    return 0;
}

int QORSharedToken::UseFile(const char* path, std::string& error)
{
    std::string token;
    // The file is read before the lock is taken, so other threads do not wait on the disk.
    const int result = ReadFile(path, token, error);
    TokenState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    state.decided = true;
    state.mode = result == 0 ? Mode::On : Mode::Broken;
    state.token = result == 0 ? token : std::string();
    state.error = result == 0 ? std::string() : error;
    return result;
}

void QORSharedToken::UseToken(const std::string& token)
{
    TokenState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    state.decided = true;
    // An empty token switches the proof off; unlike ReadFile, this sets no minimum length.
    state.mode = token.empty() ? Mode::Off : Mode::On;
    state.token = token;
    state.error.clear();
}

QORSharedToken::Mode QORSharedToken::GetMode()
{
    Mode mode = Mode::Off;
    CurrentToken(mode);
    return mode;
}

std::string QORSharedToken::GetError()
{
    // Makes sure the environment has been read, or the error could still be empty. It must come
    // before the guard, because GetMode locks the same mutex, which is not recursive.
    GetMode();
    TokenState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    return state.error;
}

bool QORSharedToken::ProveToServer(QORSockets& socket)
{
    Mode mode = Mode::Off;
    const std::string token = CurrentToken(mode);
    if (mode == Mode::Off)
        return true;
    const std::string clientNonce = MakeNonce(FillRandom);
    if (mode == Mode::Broken || clientNonce.empty())
        return false;
    socket << kAuthWord << clientNonce.c_str();
    char word[16];
    // 32 hex digits, the terminator and one spare character.
    char serverNonce[kNonceTextLength + 2];
    char serverProof[kProofTextLength + 2];
    socket >> word;
    // A server that refuses sends "ERROR" instead of the word, with no nonce or proof after it, so
    // reading must stop here.
    if (std::strcmp(word, kAuthWord) != 0)
        return false;
    socket >> serverNonce >> serverProof;
    if (socket.HasFailed() || !IsHexOfLength(serverNonce, kNonceTextLength))
        return false;
    // The server has to prove itself first; the client's own proof is sent only after this check.
    if (!QORConstantTimeEqual(serverProof, Proof(token, "server", clientNonce, serverNonce)))
        return false;
    socket << Proof(token, "client", serverNonce, clientNonce).c_str();
    char answer[16];
    socket >> answer;
    return !socket.HasFailed() && std::strcmp(answer, "OK") == 0;
}

bool QORSharedToken::AnswerNonce(const char* clientNonce, std::string& serverNonce, std::string& serverProof)
{
    Mode mode = Mode::Off;
    const std::string token = CurrentToken(mode);
    serverNonce = MakeNonce(FillRandom);
    // Without a usable token, a nonce of its own or a well-formed client nonce, no proof is
    // computed.
    if (mode != Mode::On || serverNonce.empty() || !IsHexOfLength(clientNonce, kNonceTextLength))
        return false;
    serverProof = Proof(token, "server", clientNonce, serverNonce);
    return true;
}

bool QORSharedToken::IsClientProof(const char* clientProof, const char* clientNonce, const std::string& serverNonce)
{
    Mode mode = Mode::Off;
    const std::string token = CurrentToken(mode);
    // The mode is looked up again, so a token changed during the exchange makes the proof fail.
    return mode == Mode::On && QORConstantTimeEqual(clientProof, Proof(token, "client", serverNonce, clientNonce));
}

// Expects the caller to have read the opening word already; the client's nonce comes next.
bool QORSharedToken::CheckClient(QORSockets& socket)
{
    char clientNonce[kNonceTextLength + 2];
    socket >> clientNonce;
    std::string serverNonce;
    std::string serverProof;
    if (socket.HasFailed() || !AnswerNonce(clientNonce, serverNonce, serverProof)) {
        socket << "ERROR";
        socket.Flush();
        return false;
    }
    socket << kAuthWord << serverNonce.c_str() << serverProof.c_str();
    char clientProof[kProofTextLength + 2];
    socket >> clientProof;
    const bool proven = !socket.HasFailed() && IsClientProof(clientProof, clientNonce, serverNonce);
    socket << (proven ? "OK" : "ERROR");
    socket.Flush();
    return proven;
}

bool QORSharedToken::AdmitPeer(QORSockets& socket, char* word, size_t size)
{
    if (GetMode() == Mode::Off)
        return true;
    bool admitted = false;
    // After the proof, the peer's real first word is read into the same buffer, so the caller goes
    // on as if no exchange had taken place. If that read fails, the peer is not admitted.
    if (std::strcmp(word, kAuthWord) == 0 && CheckClient(socket))
        admitted = socket.ReadString(word, size) >= 0;
    else if (std::strcmp(word, kAuthWord) != 0) {
        socket << "ERROR";
        socket.Flush();
    }
    if (!admitted)
        QORVRDaemonTrace().TraPutLN("Peer refused: it did not prove it holds the token");
    return admitted;
}

int QORSharedToken::ConnectAndProve(QORSockets& socket, int port, const char* host)
{
    if (socket.Connect(port, host) != 0)
        return -1;
    if (ProveToServer(socket))
        return 0;
    QORVRDaemonTrace().TraPutLN("The server refused the token, or does not use one");
    // A connection that failed the proof is closed here, so the caller gets back either a proven
    // socket or a closed one.
    socket.Close();
    return -1;
}
