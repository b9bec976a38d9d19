#include "ScriptedPeer.h"

#include "WaitUntil.h"

namespace qorvrtest {

namespace {
// How long the serving thread waits for a client before it looks at its stop flag.
constexpr int acceptSliceMs = 50;
} // namespace

ScriptedPeer::ScriptedPeer(std::vector<Script> scripts) : _scripts(std::move(scripts))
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
        RawPeer client;
        while (!client.IsOpen() && !_stopping.load())
            client = _listener.Accept(acceptSliceMs);
        if (!client.IsOpen())
            return;
        script(client, *this);
        if (client.IsOpen())
            client.ReadUntilClosed();
        client.Close();
        _served.fetch_add(1);
    }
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

} // namespace qorvrtest
