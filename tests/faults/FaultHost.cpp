#include "FaultHost.h"

#include "QORCallback.h"
#include "QORDeviceIdleDispatcher.h"
#include "QORDeviceManager.h"
#include "QORRawCollint.h"
#include "QORThreads.h"
#include "QORVRClientIterator.h"
#include "QORVRDeviceEvent.h"

#include "WaitUntil.h"

namespace faulttest {

FaultHost::FaultHost(QORApplication& application) : _application(application)
{
    _manager = QORDeviceManager::GetDeviceManager();
    if (_manager && _manager->GetIdleDispatcher())
        _idleCallback = AddCallback(this, _manager->GetIdleDispatcher(), QORDeviceIdleDispatcher::QORVR_IDLE_EVENT(),
                                    static_cast<QORSubscriberMethod>(&FaultHost::OnIdle), nullptr);
}

FaultHost::~FaultHost()
{
    ForgetAll();
    if (_manager) {
        if (_manager->GetIdleDispatcher())
            RemoveSubscriberCallbacks(this, _manager->GetIdleDispatcher());
        _manager->ReleaseDeviceManager();
    }
    _manager = nullptr;
}

int FaultHost::Follow(QORListValQORVRDeviceEvent kinds)
{
    if (!_manager)
        return 0;
    QORVRClientIterator* iterator = _manager->CreateClientIterator(kinds, QORThreads::GetCurrentThreadId());
    if (!iterator)
        return 0;
    _iterators[++_lastFollower] = iterator;
    _seen[_lastFollower];
    return _lastFollower;
}

void FaultHost::Forget(int follower)
{
    auto found = _iterators.find(follower);
    if (found == _iterators.end())
        return;
    _manager->DeleteClientIterator(found->second);
    _iterators.erase(found);
}

void FaultHost::ForgetAll()
{
    while (!_iterators.empty())
        Forget(_iterators.begin()->first);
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
            _application.ProcessEvents(20);
            return condition();
        },
        deadline);
}

bool FaultHost::SeeMore(int follower, const std::string& kind, size_t count)
{
    const size_t target = CountOf(follower, kind) + count;
    return PumpUntil([&] { return CountOf(follower, kind) >= target; });
}

int FaultHost::DeviceNamed(const char* name)
{
    QORRawCollint ids = _manager->GetDeviceIdList();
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

// Each idle event: pull the new events into the main thread's pool copy once,
// then hand every follower the events new to it, oldest first.
void FaultHost::OnIdle(const char*, void*, QORNotification*, void*, int)
{
    if (_iterators.empty())
        return;
    _iterators.begin()->second->Synchronize();
    for (auto& [follower, iterator] : _iterators) {
        iterator->UpdateIterationBounds();
        std::vector<Seen>& seen = _seen[follower];
        for (QORVRDeviceEvent* event = iterator->Oldest(); event; event = iterator->Newer()) {
            Seen one;
            one.kind = event->GetEventName().CString();
            one.deviceId = event->GetDeviceDriverID();
            one.stamp = event->GetTimestamp();
            if (event->GetIntegerValue())
                one.integers.assign(event->GetIntegerValue(), event->GetIntegerValue() + event->GetIntegerSize());
            seen.push_back(one);
        }
    }
    _manager->CleanPool();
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
    for (size_t i = 0; i < values.size(); ++i)
        if (values[i] != static_cast<int>(i) + 1)
            return false;
    return !values.empty();
}

} // namespace faulttest
