/*
 * Records what the dispatcher delivers and lets a test wait for it. Follow registers OnDeviceEvent
 * as a callback, PumpUntil turns the application's loop, and the events that arrive are appended
 * to the list of their follower, which CountOf and SeenBy read. Nothing is recorded unless the
 * loop is turned, and the lists have no lock, so all of it belongs on one thread.
 */
#include "FaultHost.h"

#include "QORDeviceManager.h"
#include "QORRawCollint.h"
#include "QORVRDeviceEvent.h"
#include "QORVRDispatcherOnIdle.h"
#include "QORVRNotification.h"

#include "WaitUntil.h"

namespace faulttest {

FaultHost::FaultHost(QORApplication& application) : _application(application)
{
    _manager = QORDeviceManager::GetDeviceManager();
    _dispatcher = new QORVRDispatcherOnIdle();
}

FaultHost::~FaultHost()
{
    // The callbacks point at this object, so they are removed first; the dispatcher is then
    // released before the manager is given back.
    ForgetAll();
    _dispatcher->Release();
    _dispatcher = nullptr;
    if (_manager)
        _manager->ReleaseDeviceManager();
    _manager = nullptr;
}

int FaultHost::Follow(QORListValQORVRDeviceEvent kinds)
{
    const int follower = _dispatcher->AddDeviceCallback(
        this, kinds, static_cast<QORSubscriberMethod>(&FaultHost::OnDeviceEvent), nullptr);
    if (follower <= 0)
        return 0;
    _followers.push_back(follower);
    _seen[follower];
    return follower;
}

// What the follower has already recorded stays in _seen and can still be read afterwards.
void FaultHost::Forget(int follower)
{
    std::erase(_followers, follower);
    _dispatcher->RemoveDeviceCallback(follower);
}

void FaultHost::ForgetAll()
{
    // Forget erases the identifier from _followers, which is what makes this loop end.
    while (!_followers.empty())
        Forget(_followers.back());
}

size_t FaultHost::CountOf(int follower, const std::string& kind)
{
    size_t count = 0;
    for (const Seen& one : _seen[follower])
        count += one.kind == kind ? 1 : 0;
    return count;
}

bool FaultHost::PumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds deadline)
{
    return qorvrtest::WaitUntil(
        [&] {
            // The loop is turned before each test of the condition, so events delivered in that
            // turn already count.
            _application.ProcessEvents(20);
            return condition();
        },
        deadline);
}

bool FaultHost::SeeMore(int follower, const std::string& kind, size_t count)
{
    // Counts from now on: with 7 events already recorded and count 5, the target is 12.
    const size_t target = CountOf(follower, kind) + count;
    return PumpUntil([&] { return CountOf(follower, kind) >= target; });
}

int FaultHost::DeviceNamed(const char* name)
{
    QORRawCollint ids = _manager->GetDeviceIdList();
    // The library's lists are indexed from 1 to Size() inclusive.
    for (int i = 1; i <= ids.Size(); ++i)
        if (_manager->GetDeviceName(ids[i]) == name)
            return ids[i];
    return -1;
}

QORListValQORVRDeviceEvent FaultHost::KindOf(int deviceId, const char* kind)
{
    QORListValQORVRDeviceEvent all = _manager->GetEventList(deviceId);
    QORListValQORVRDeviceEvent found;
    for (int i = 1; i <= all.Size(); ++i)
        if (all[i].GetEventName() == kind)
            found.Append(all[i]);
    return found;
}

int FaultHost::DeviceCount()
{
    return _manager->GetDeviceIdList().Size();
}

// The notification stands on the newest of the events new to the callback;
// they are kept oldest first.
void FaultHost::OnDeviceEvent(const char*, void*, QORNotification* notification, void*, int follower)
{
    auto* events = static_cast<QORVRNotification*>(notification);
    if (!events)
        return;
    std::vector<Seen>& seen = _seen[follower];
    for (QORVRDeviceEvent* event = events->Oldest(); event; event = events->Newer()) {
        Seen one;
        one.kind = event->GetEventName().CString();
        one.deviceId = event->GetDeviceDriverID();
        one.stamp = event->GetTimestamp();
        // The values are copied, so a record does not depend on the event's lifetime. An event
        // without integers leaves the list empty, and FirstIntegers passes over it.
        if (event->GetIntegerValue())
            one.integers.assign(event->GetIntegerValue(), event->GetIntegerValue() + event->GetIntegerSize());
        seen.push_back(one);
    }
}

std::vector<int> FirstIntegers(const std::vector<Seen>& seen, const std::string& kind)
{
    std::vector<int> values;
    for (const Seen& one : seen)
        if (one.kind == kind && !one.integers.empty())
            values.push_back(one.integers[0]);
    return values;
}

bool CountsUpFromOne(const std::vector<int>& values)
{
    // {1, 2, 3} passes; {1, 3} fails at i = 1, where 2 is expected. An empty list fails too, so a
    // silent stream cannot pass for an orderly one.
    for (size_t i = 0; i < values.size(); ++i)
        if (values[i] != static_cast<int>(i) + 1)
            return false;
    return !values.empty();
}

} // namespace faulttest
