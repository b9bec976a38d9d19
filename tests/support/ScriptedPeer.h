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
//
// A host's feature query (a connection that opens with "ORVIX", "FEATURES")
// takes no script from the list: the feature script serves it when one is
// given, else it is drained and closed as a daemon that does not know the
// command would. So scripts written for the classic exchanges stay in step.
class ScriptedPeer {
public:
    using Script = std::function<void(RawPeer& client, ScriptedPeer& peer)>;

    explicit ScriptedPeer(std::vector<Script> scripts, Script featureScript = nullptr);

    // How many feature queries came.
    int FeatureQueries() const { return _featureQueries.load(); }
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
    // The next client that is not a feature query (those are served here).
    RawPeer AcceptScripted();

    Script _featureScript;
    std::atomic<int> _featureQueries{0};
    RawListener _listener;
    std::vector<Script> _scripts;
    std::atomic<bool> _stopping{false};
    std::atomic<int> _served{0};
    mutable std::mutex _mutex;
    std::vector<std::string> _notes;
    std::thread _thread;
};

// A daemon that starts its kind list ("ORVIX", any command, then "EVENT"),
// one byte every 2 s, until stop is set: a listing that outlasts any deadline.
ScriptedPeer::Script SlowKindListing(std::atomic<bool>& stop);

} // namespace qorvrtest
