#pragma once

#include "WireTokens.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qorvrtest {

// A server played by the test (a broker, a daemon): it listens on a free port
// and serves each accepted connection with the next script, on a thread of its
// own. After a script returns, the connection is drained until the client
// closes (as the real servers do), unless the script closed it itself.
// Scripts note what they saw, for the test to compare.
class ScriptedPeer {
public:
    using Script = std::function<void(RawPeer& client, ScriptedPeer& peer)>;

    explicit ScriptedPeer(std::vector<Script> scripts);
    // Stops waiting for clients and joins the thread.
    ~ScriptedPeer();
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    int Port() const { return _listener.GetPort(); }

    // How many scripts have run to their end (drain and close included).
    int Served() const { return _served.load(); }
    bool WaitServed(int count, std::chrono::milliseconds deadline = std::chrono::seconds(30)) const;

    void Note(const std::string& text);
    std::vector<std::string> Notes() const;

private:
    void Serve();

    RawListener _listener;
    std::vector<Script> _scripts;
    std::atomic<bool> _stopping{false};
    std::atomic<int> _served{0};
    mutable std::mutex _mutex;
    std::vector<std::string> _notes;
    std::thread _thread;
};

} // namespace qorvrtest
