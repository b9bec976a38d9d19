// The bench process as a host: its manager, dispatcher and main loop, and how its streams are read.

#include "BenchHost.h"

#include "BenchRoad.h"
#include "BenchStats.h"
#include "QORApplication.h"
#include "QORDaemonConnection.h"
#include "QORBaseUnknown.h"
#include "QORDeviceManager.h"
#include "QORRawCollint.h"
#include "QORUtilities.h"
#include "QORVRDeviceEvent.h"
#include "QORVRDispatcherOnIdle.h"
#include "QORVRNotification.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace qorvrbench {

// The object whose member the dispatcher calls; it hands the notification to
// the bench's function.
class BenchHost::Subscriber : public QORBaseUnknown {
public:
    explicit Subscriber(Callback callback) : _callback(std::move(callback)) {}

    // Only the notification is used; the other parameters are there because AddCallback casts this
    // method to QORSubscriberMethod.
    void OnDeviceEvent(const char*, void*, QORNotification* notification, void*, int)
    {
        // The static_cast below checks nothing itself, so the kind is tested by name first. A null
        // notification or one of another kind is dropped without a call.
        if (notification && notification->IsAKindOf("QORVRNotification"))
            _callback(*static_cast<QORVRNotification*>(notification));
    }

private:
    Callback _callback;
};

// The initializer runs before the body, so the old mode is saved before SetReading replaces it.
// The mode is one setting for the process, so nested scopes must end in reverse order, as locals
// do.
ReadingScope::ReadingScope(int reading) : _previous(QORDeviceManager::GetReading())
{
    QORDeviceManager::SetReading(reading);
}

ReadingScope::~ReadingScope()
{
    QORDeviceManager::SetReading(_previous);
}

// The old mode is kept as the int the library gave, not as a bool, so a mode other than the two
// set here also comes back unchanged.
PipeliningScope::PipeliningScope(bool pipelining) : _previous(QORDaemonConnection::GetPipelining())
{
    QORDaemonConnection::SetPipelining(pipelining ? QORDaemonConnection::PipeliningEverywhere
                                                  : QORDaemonConnection::NoPipelining);
}

PipeliningScope::~PipeliningScope()
{
    QORDaemonConnection::SetPipelining(_previous);
}

BenchHost::BenchHost() : _application(QORApplication::MainApplication())
{
    // Without an application no manager is asked for. _manager then stays null, which Ready,
    // KindOf and Close all test for.
    if (_application)
        _manager = QORDeviceManager::GetDeviceManager();
}

BenchHost::~BenchHost()
{
    Close();
}

bool BenchHost::Ready(std::string* error) const
{
    if (!_application) {
        *error = "the bench has no main-loop application";
        return false;
    }
    if (!_manager) {
        *error = "the host's device manager could not be made";
        return false;
    }
    return true;
}

// Both library lists count from 1, hence the loops up to and including Size(). The search goes on
// past a device of the right name that lacks the kind, and ends at the first match, so the result
// holds one entry or none.
QORListValQORVRDeviceEvent BenchHost::KindOf(const std::string& device, const char* kind) const
{
    QORListValQORVRDeviceEvent found;
    if (!_manager)
        return found;
    QORRawCollint ids = _manager->GetDeviceIdList();
    for (int i = 1; i <= ids.Size(); ++i) {
        if (!(_manager->GetDeviceName(ids[i]) == device.c_str()))
            continue;
        QORListValQORVRDeviceEvent all = _manager->GetEventList(ids[i]);
        for (int k = 1; k <= all.Size(); ++k) {
            if (all[k].GetEventName() == kind) {
                found.Append(all[k]);
                return found;
            }
        }
    }
    return found;
}

QORListValQORVRDeviceEvent BenchHost::BenchKindOf(const std::string& device, std::string* error) const
{
    if (!Ready(error))
        return QORListValQORVRDeviceEvent();
    QORListValQORVRDeviceEvent kinds = KindOf(device, "Bench");
    // KindOf gives one entry or none, so this catches the kind that was not found. The empty list
    // is still returned, and the caller can tell failure by its size.
    if (kinds.Size() != 1)
        *error = "the device manager did not learn the bench daemon's kind";
    return kinds;
}

bool BenchHost::AddCallback(QORListValQORVRDeviceEvent& kinds, Callback callback, std::string* error)
{
    if (!Ready(error))
        return false;
    if (!_dispatcher)
        _dispatcher = new QORVRDispatcherOnIdle();
    auto* subscriber = new Subscriber(std::move(callback));
    // Stored before the registration is tried, so that Close releases the subscriber even when the
    // dispatcher refuses it.
    _subscribers.push_back(subscriber);
    int id = _dispatcher->AddDeviceCallback(subscriber, kinds,
                                            static_cast<QORSubscriberMethod>(&Subscriber::OnDeviceEvent), nullptr);
    if (id <= 0) {
        *error = "the dispatcher refused the device callback (is the kind known?)";
        return false;
    }
    return true;
}

// done() is tested before the clock on every turn, so a condition that already holds succeeds even
// with 0 milliseconds, and one that came true during the last wait still counts.
bool BenchHost::ServeUntil(const std::function<bool()>& done, int milliseconds, Waiting waiting)
{
    if (!_application)
        return false;
    long long deadline = QORGetCurrentMilliseconds() + milliseconds;
    while (!done()) {
        long long left = deadline - QORGetCurrentMilliseconds();
        if (left <= 0)
            return false;
        // A sleeping wait is cut to 50 ms so that done() is looked at again even when no event
        // wakes the loop: with 120 ms left it waits at most 50, with 20 left at most 20. The frame
        // modes do not look at the time left, so they can pass the deadline by the rest of a
        // frame, about 11 ms at 90 Hz.
        if (waiting == Waiting::Frames90 || waiting == Waiting::Frames1000)
            ServeOneFrame(waiting == Waiting::Frames90 ? 90 : 1000);
        else
            _application->ProcessEvents(waiting == Waiting::Polling ? 0 : static_cast<int>(std::min(left, 50LL)));
    }
    return true;
}

void BenchHost::ServeOneFrame(int frameHz)
{
    _application->ProcessEvents(0);
    _frames.SleepToNextFrame(frameHz);
}

// The dispatcher goes before the subscribers it calls, and the manager after both. Each pointer is
// cleared once released, so the destructor may call this again after an explicit Close.
void BenchHost::Close()
{
    if (_dispatcher) {
        _dispatcher->Release();
        _dispatcher = nullptr;
    }
    // Gives up the reference held since AddCallback made the subscriber.
    for (Subscriber* subscriber : _subscribers)
        subscriber->Release();
    _subscribers.clear();
    if (_manager) {
        _manager->ReleaseDeviceManager();
        _manager = nullptr;
    }
    // The idle dispatcher goes by delayed destruction.
    if (_application) {
        // Comes after the releases, because they are what leaves destructions waiting. It turns
        // the loop until a pass returns 0 or less.
        while (_application->ProcessEvents(0) > 0) {
        }
    }
}

void OldestFirstValues(QORVRNotification& events, std::vector<int>* values)
{
    values->clear();
    // The walk runs from the newest event to the oldest, so the values are turned round at the
    // end: events 7, 8, 9 are met as 9, 8, 7 and returned as 7, 8, 9.
    for (QORVRDeviceEvent* event = events.Newest(); event; event = events.Older()) {
        if (event->GetIntegerSize() > 0)
            values->push_back(event->GetIntegerValue()[0]);
    }
    std::reverse(values->begin(), values->end());
}

SimDaemonGroup::~SimDaemonGroup()
{
    Stop();
}

// All daemons are started before the first is waited for, so their start-up times overlap. After a
// failure those already started stay in the group until Stop or the destructor ends them.
bool SimDaemonGroup::Start(const std::vector<std::string>& names, int rateHz, std::string* error)
{
    if (RunBrokerPort(error) <= 0)
        return false;
    for (const std::string& name : names) {
        _names.push_back(name);
        _daemons.push_back(std::make_unique<BenchProcess>());
        std::vector<std::string> arguments = {"--name", name, "--rate", std::to_string(rateHz), "--kinds", "counter",
                                              "--host", "localhost"};
        if (!_daemons.back()->Start(BenchProcess::ProgramPath("qorvr-simdaemon"), arguments, {}, error))
            return false;
    }
    for (size_t i = 0; i < names.size(); ++i) {
        std::string host;
        int port = -1;
        // The time limit holds for each daemon in turn, not for the group. The index i fits both
        // lists because the group is expected to be empty when Start is called.
        if (!WaitForListedDaemon(names[i], kBenchStartMilliseconds, &host, &port)) {
            *error = "qorvr-simdaemon did not declare itself: " + _daemons[i]->StderrTail();
            return false;
        }
    }
    return true;
}

void SimDaemonGroup::Stop()
{
    // The first pass only asks, so the daemons shut down side by side; the second waits for each
    // in turn. Clearing the list afterwards destroys the process objects.
    for (auto& daemon : _daemons)
        daemon->RequestStop();
    for (auto& daemon : _daemons)
        daemon->Stop(kBenchStartMilliseconds);
    _daemons.clear();
    _names.clear();
}

// The prefix "sim" with count 3 gives sim-1, sim-2, sim-3; a count of 0 or less gives an empty
// list.
std::vector<std::string> NumberedNames(const std::string& prefix, int count)
{
    std::vector<std::string> names;
    for (int i = 1; i <= count; ++i)
        names.push_back(prefix + "-" + std::to_string(i));
    return names;
}

} // namespace qorvrbench
