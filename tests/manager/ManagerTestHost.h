#pragma once

// Helpers shared by the device manager tests: a host main loop that collects,
// at every idle event, what its client iterators walk; and lookups of devices
// and kinds through the manager.

#include "QORApplication.h"
#include "QORBaseUnknown.h"
#include "QORBrokerClient.h"
#include "QORCallback.h"
#include "QORDeviceIdleDispatcher.h"
#include "QORDeviceManager.h"
#include "QORListValQORVRDeviceEvent.h"
#include "QORThreads.h"
#include "QORTimeValue.h"
#include "QORVRClientIterator.h"
#include "QORVRDeviceEvent.h"

#include "ChildProcess.h"
#include "HostLoop.h"
#include "WaitUntil.h"
#include "WireTokens.h"

#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace managertest {

// One event as an iterator walked it.
struct Seen {
    int reference = 0;
    int deviceId = 0;
    QORTimeValue stamp{0, 0};
    std::vector<int> integers;
};

// Subscribed to the manager's idle event: on each one it pulls the new events
// into the main thread's pool copy once and walks every iterator it follows
// from the oldest new event to the newest. Main thread only.
class IdleCollector : public QORBaseUnknown {
public:
    explicit IdleCollector(QORDeviceManager* manager) : _manager(manager)
    {
        _callbackId = AddCallback(this, manager->GetIdleDispatcher(), QORDeviceIdleDispatcher::QORVR_IDLE_EVENT(),
                                  static_cast<QORSubscriberMethod>(&IdleCollector::OnIdle), nullptr);
    }

    int CallbackId() const { return _callbackId; }

    // Iterators are made and given back through the manager.
    QORVRClientIterator* Follow(QORListValQORVRDeviceEvent kinds)
    {
        QORVRClientIterator* iterator = _manager->CreateClientIterator(kinds, QORThreads::GetCurrentThreadId());
        if (iterator)
            _iterators.push_back(iterator);
        return iterator;
    }

    // What it had seen goes with it.
    void Forget(QORVRClientIterator* iterator)
    {
        _seen.erase(iterator);
        for (size_t i = 0; i < _iterators.size(); ++i)
            if (_iterators[i] == iterator)
                _iterators.erase(_iterators.begin() + static_cast<long>(i));
        _manager->DeleteClientIterator(iterator);
    }

    void ForgetAll()
    {
        while (!_iterators.empty())
            Forget(_iterators.back());
    }

    const std::vector<Seen>& SeenBy(QORVRClientIterator* iterator) { return _seen[iterator]; }
    int Idles() const { return _idles; }
    // Cleans the pool after each walk, as the dispatch cycle record would.
    void CleanAfterEachWalk() { _clean = true; }

    void OnIdle(const char*, void*, QORNotification*, void*, int)
    {
        ++_idles;
        if (_iterators.empty())
            return;
        _iterators.front()->Synchronize();
        for (QORVRClientIterator* iterator : _iterators) {
            iterator->UpdateIterationBounds();
            std::vector<Seen>& seen = _seen[iterator];
            for (QORVRDeviceEvent* event = iterator->Oldest(); event; event = iterator->Newer()) {
                Seen one;
                one.reference = event->GetReference();
                one.deviceId = event->GetDeviceDriverID();
                one.stamp = event->GetTimestamp();
                if (event->GetIntegerValue())
                    one.integers.assign(event->GetIntegerValue(), event->GetIntegerValue() + event->GetIntegerSize());
                seen.push_back(one);
            }
        }
        if (_clean)
            _manager->CleanPool();
    }

private:
    QORDeviceManager* _manager;
    int _callbackId = 0;
    int _idles = 0;
    bool _clean = false;
    std::vector<QORVRClientIterator*> _iterators;
    std::map<QORVRClientIterator*, std::vector<Seen>> _seen;
};

// What a test took on the host side goes back in this order: the collector's
// iterators and the collector, then the device manager. Either may be null.
inline void ReleaseCollectorAndManager(IdleCollector* collector, QORDeviceManager* manager)
{
    if (collector) {
        collector->ForgetAll();
        collector->Release();
    }
    if (manager)
        manager->ReleaseDeviceManager();
}

using qorvrtest::DeviceNamed;
using qorvrtest::PumpUntil;

// The prototype of the kind of that name on the device, alone in a list
// (empty when the device has no such kind).
inline QORListValQORVRDeviceEvent KindOf(QORDeviceManager* manager, int deviceId, const char* kind)
{
    QORListValQORVRDeviceEvent all = manager->GetEventList(deviceId);
    QORListValQORVRDeviceEvent found;
    for (int i = 1; i <= all.Size(); ++i)
        if (all[i].GetEventName() == kind)
            found.Append(all[i]);
    return found;
}

// The kinds of the device as "name#number@reference", newest first.
inline std::vector<std::string> KindsOf(QORDeviceManager* manager, int deviceId)
{
    std::vector<std::string> kinds;
    QORListValQORVRDeviceEvent all = manager->GetEventList(deviceId);
    for (int i = 1; i <= all.Size(); ++i)
        kinds.push_back(std::string(all[i].GetEventName()) + "#" + std::to_string(all[i].GetNumber()) + "@" +
                        std::to_string(all[i].GetReference()));
    return kinds;
}

inline std::vector<int> ReferencesOf(QORDeviceManager* manager, int deviceId)
{
    std::vector<int> references;
    QORListValQORVRDeviceEvent all = manager->GetEventList(deviceId);
    for (int i = 1; i <= all.Size(); ++i)
        references.push_back(all[i].GetReference());
    return references;
}

// How many streams the daemon has served (started) so far.
inline int StreamsStarted(const qorvrtest::ChildProcess& daemon)
{
    const std::string text = daemon.Stderr();
    const std::string line = "ORVIX asking for event sending";
    int count = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
        ++count;
    return count;
}

inline void OnDaemonPort(void* owner, char* name, char*, int port)
{
    auto* ports = static_cast<std::map<std::string, int>*>(owner);
    (*ports)[name] = port;
}

// The port of the daemon of that name, asked of the broker; -1 when unlisted.
inline int DaemonPort(const char* name)
{
    std::map<std::string, int> ports;
    QORBrokerClient broker;
    broker.Enumerate(&ports, &OnDaemonPort);
    auto found = ports.find(name);
    return found == ports.end() ? -1 : found->second;
}

// A daemon serves one connection at a time, so it reads a new client's
// identity only once no stream of it runs any more. The probe's identity is
// no host's: the daemon notes it and changes nothing (an enumeration would
// renumber its kinds under the host's feet).
inline bool DaemonIsFree(qorvrtest::ChildProcess& daemon, int port)
{
    static int probes = 0;
    const std::string identity = "probe-" + std::to_string(++probes);
    qorvrtest::RawPeer peer;
    if (!peer.Connect(port) || !peer.SendString(identity))
        return false;
    return daemon.WaitForStderrLine("Client ID received: " + identity).has_value();
}

} // namespace managertest
