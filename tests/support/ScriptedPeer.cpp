// A broker or daemon played by the test: scripted connections on a free port.

#include "ScriptedPeer.h"

#include "WaitUntil.h"

#include <poll.h>
#include <sys/socket.h>

namespace qorvrtest {

namespace {
// How long the serving thread waits for a client before it looks at its stop flag.
constexpr int acceptSliceMs = 50;
// How long a client may take to write its first bytes before a script gets it.
constexpr int firstBytesMs = 200;

// Looks at the client's first bytes without taking them: a host writes a
// feature query in one piece, so bytes that are only a beginning of it are
// another request (a host's "ORVIX" to a broker).
bool IsFeatureQuery(const RawPeer& client)
{
    static const std::string query = WireString("ORVIX") + WireString("FEATURES");
    pollfd wanted{client.GetFileDescriptor(), POLLIN, 0};
    if (::poll(&wanted, 1, firstBytesMs) <= 0)
        return false;
    char bytes[64];
    const long seen = ::recv(client.GetFileDescriptor(), bytes, sizeof bytes, MSG_PEEK | MSG_DONTWAIT);
    return seen >= static_cast<long>(query.size()) && std::string(bytes, query.size()) == query;
}
} // namespace

ScriptedPeer::ScriptedPeer(std::vector<Script> scripts, Script featureScript)
    : _featureScript(std::move(featureScript)), _scripts(std::move(scripts))
{
    _thread = std::thread([this] { Serve(); });
}

ScriptedPeer::~ScriptedPeer()
{
    _stopping.store(true);
    _thread.join();
}

void ScriptedPeer::Serve()
{
    for (Script& script : _scripts) {
        RawPeer client = AcceptScripted();
        if (!client.IsOpen())
            return;
        script(client, *this);
        if (client.IsOpen())
            client.ReadUntilClosed();
        client.Close();
        _served.fetch_add(1);
    }
}

RawPeer ScriptedPeer::AcceptScripted()
{
    while (!_stopping.load()) {
        RawPeer client = _listener.Accept(acceptSliceMs);
        if (!client.IsOpen())
            continue;
        if (!IsFeatureQuery(client))
            return client;
        _featureQueries.fetch_add(1);
        if (_featureScript)
            _featureScript(client, *this);
        if (client.IsOpen())
            client.ReadUntilClosed();
    }
    return RawPeer();
}

bool ScriptedPeer::WaitServed(int count, std::chrono::milliseconds deadline) const
{
    return WaitUntil([&] { return _served.load() >= count; }, deadline);
}

void ScriptedPeer::Note(const std::string& text)
{
    std::lock_guard<std::mutex> guard(_mutex);
    _notes.push_back(text);
}

std::vector<std::string> ScriptedPeer::Notes() const
{
    std::lock_guard<std::mutex> guard(_mutex);
    return _notes;
}

ScriptedPeer::Script SlowKindListing(std::atomic<bool>& stop)
{
    return [&stop](RawPeer& host, ScriptedPeer&) {
        if (host.ReadString() != std::optional<std::string>("ORVIX"))
            return;
        host.ReadString();
        for (char byte : WireString("EVENT")) {
            if (!host.Send(std::string(1, byte)) || WaitUntil([&] { return stop.load(); }, std::chrono::seconds(2)))
                return;
        }
    };
}

} // namespace qorvrtest
