#pragma once

// Peers for the daemon tests: a scripted broker that answers declarations on
// a thread of its own, and small concrete daemons that count what the base
// classes call.

#include "QORBrokerPort.h"
#include "QORSockets.h"
#include "QORVRDaemon.h"
#include "WireTokens.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qorvrtest {

// One connection the scripted broker served.
struct BrokerRequest {
    std::string word; // "DAEMON", "UN_DAEMON", or whatever came first
    std::string name;
    std::string host;
    int port = 0;
};

// Listens on a free port, publishes it in QORVRBrokerPort, and answers every
// declaration and undeclaration with the given word.
class ScriptedBroker {
public:
    explicit ScriptedBroker(std::string answer = "OK") : _answer(std::move(answer))
    {
        QORVRBrokerPort = _listener.GetPort();
        _thread = std::thread([this] { Serve(); });
    }
    ~ScriptedBroker()
    {
        _stop = true;
        _thread.join();
    }

    int GetPort() const { return _listener.GetPort(); }
    // Off: the list a daemon asks for after declaring has nobody in it, as a
    // broker that ignored the declaration answers.
    void ListDeclarations(bool listing) { _listing = listing; }

    // True when that many requests with that first word came before the deadline.
    bool WaitFor(const std::string& word, int count = 1, std::chrono::milliseconds deadline = std::chrono::seconds(30))
    {
        std::unique_lock<std::mutex> guard(_mutex);
        return _changed.wait_for(guard, deadline, [&] { return CountLocked(word) >= count; });
    }
    int Count(const std::string& word)
    {
        std::lock_guard<std::mutex> guard(_mutex);
        return CountLocked(word);
    }
    std::vector<BrokerRequest> Requests()
    {
        std::lock_guard<std::mutex> guard(_mutex);
        return _requests;
    }

private:
    int CountLocked(const std::string& word) const
    {
        int count = 0;
        for (const BrokerRequest& request : _requests)
            count += request.word == word;
        return count;
    }

    void Serve()
    {
        while (!_stop) {
            RawPeer peer = _listener.Accept(50);
            if (!peer.IsOpen())
                continue;
            BrokerRequest request;
            request.word = peer.ReadString().value_or("");
            // A daemon reads the list after it declares: it lists what was declared.
            if (request.word == "ORVIX") {
                SendList(peer);
                peer.ReadUntilClosed();
                continue;
            }
            if (request.word == "DAEMON" || request.word == "UN_DAEMON") {
                request.name = peer.ReadString().value_or("");
                if (request.word == "DAEMON") {
                    request.host = peer.ReadString().value_or("");
                    request.port = peer.ReadInt().value_or(0);
                }
                peer.SendString(_answer);
            }
            peer.ReadUntilClosed();
            {
                std::lock_guard<std::mutex> guard(_mutex);
                _requests.push_back(request);
            }
            _changed.notify_all();
        }
    }

    void SendList(RawPeer& peer)
    {
        std::vector<BrokerRequest> requests = Requests();
        peer.SendString("BEGIN_BROKER_ENUMERATION");
        for (const BrokerRequest& request : requests) {
            if (request.word == "DAEMON" && _answer != "ERROR" && _listing) {
                peer.SendString(request.name);
                peer.SendString(request.host);
                peer.SendInt(request.port);
            }
        }
        peer.SendString("END_BROKER_ENUMERATION");
    }

    std::string _answer;
    RawListener _listener;
    std::atomic<bool> _stop{false};
    std::atomic<bool> _listing{true};
    std::thread _thread;
    std::mutex _mutex;
    std::condition_variable _changed;
    std::vector<BrokerRequest> _requests;
};

// A host's request to a daemon: connects to its port and sends the tokens.
inline RawPeer ConnectAndSend(int port, const std::vector<std::string>& tokens)
{
    RawPeer peer;
    peer.Connect(port);
    for (const std::string& token : tokens)
        peer.SendString(token);
    return peer;
}

} // namespace qorvrtest
