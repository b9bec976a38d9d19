#pragma once

// Helpers of the dispatch tests: a subscriber that records what its device
// and focus callbacks are told, a dispatcher the test drives by hand, the
// shared records held for a test, and lookups of kinds through the manager.

#include "QORApplication.h"
#include "QORBaseUnknown.h"
#include "QORDeviceManager.h"
#include "QORDispatchCycle.h"
#include "QORListValQORVRDeviceEvent.h"
#include "QORTimeValue.h"
#include "QORVRDeviceEvent.h"
#include "QORVRDispatcher.h"
#include "QORVRNotification.h"

#include "HostLoop.h"
#include "WaitUntil.h"

#include <chrono>
#include <functional>
#include <vector>

namespace dispatchtest {

// One event as a device callback walked it.
struct Walked {
    int reference = 0;
    QORTimeValue stamp{0, 0};
    long identifier = 0;
    int value = -1; // the first integer (a Counter's count), -1 without
};

// A subscriber for device and focus callbacks. Each device call walks its
// notification from Newest with Older and keeps that walk; then the hook, if
// any, runs with the notification still in hand. Main thread only.
class Recorder : public QORBaseUnknown {
public:
    using Hook = std::function<void(QORVRNotification* notification, int callbackId)>;

    void OnDeviceEvent(const char*, void*, QORNotification* notification, void*, int callbackId)
    {
        auto* events = static_cast<QORVRNotification*>(notification);
        notifications.push_back(notification && notification->IsAKindOf("QORVRNotification"));
        if (!events) {
            calls.emplace_back();
            return;
        }
        std::vector<Walked> walk;
        firstIsCurrent.push_back(events->Current() == events->Newest());
        for (QORVRDeviceEvent* event = events->Newest(); event; event = events->Older())
            walk.push_back(Describe(event));
        calls.push_back(walk);
        callPasses.push_back(pass ? *pass : 0);
        if (hook)
            hook(events, callbackId);
    }

    void OnFocusChange(const char*, void*, QORNotification* notification, void* clientData, int)
    {
        focusTold.push_back(notification ? 1 : 0);
        focusData.push_back(clientData);
    }

    static Walked Describe(const QORVRDeviceEvent* event)
    {
        Walked one;
        one.reference = event->GetReference();
        one.stamp = event->GetTimestamp();
        one.identifier = event->GetEventID();
        if (event->GetIntegerSize() > 0)
            one.value = event->GetIntegerValue()[0];
        return one;
    }

    // Every Counter value received, in arrival order (each walk reversed).
    std::vector<int> Values() const
    {
        std::vector<int> values;
        for (const auto& walk : calls)
            for (auto one = walk.rbegin(); one != walk.rend(); ++one)
                values.push_back(one->value);
        return values;
    }

    int LastValue() const
    {
        for (auto walk = calls.rbegin(); walk != calls.rend(); ++walk)
            if (!walk->empty())
                return walk->front().value;
        return 0;
    }

    std::vector<std::vector<Walked>> calls;
    std::vector<bool> notifications;
    std::vector<bool> firstIsCurrent;
    std::vector<int> callPasses;
    std::vector<int> focusTold; // 1: told with a notification (gained), 0: with null (lost)
    std::vector<void*> focusData;
    const int* pass = nullptr;  // when set, each call records the pass it came in
    Hook hook;
};

inline QORSubscriberMethod DeviceMethod()
{
    return static_cast<QORSubscriberMethod>(&Recorder::OnDeviceEvent);
}

inline QORSubscriberMethod FocusMethod()
{
    return static_cast<QORSubscriberMethod>(&Recorder::OnFocusChange);
}

// A dispatcher that dispatches only when the test says so.
class ManualDispatcher : public QORVRDispatcher {
public:
    using QORVRDispatcher::Dispatch;
};

// Holds one reference of a framework object and gives it back at the end.
template <class T>
class Held {
public:
    explicit Held(T* object = nullptr) : _object(object) {}
    ~Held() { Reset(); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

    T* operator->() const { return _object; }
    T* get() const { return _object; }
    void Reset()
    {
        if (_object)
            _object->Release();
        _object = nullptr;
    }

private:
    T* _object;
};

// The shared dispatch cycle record, held for a test.
class CycleHold {
public:
    CycleHold() : cycle(QORDispatchCycle::GetDispatchCycle()) {}
    ~CycleHold()
    {
        if (cycle)
            cycle->ReleaseDispatchCycle();
    }
    CycleHold(const CycleHold&) = delete;
    CycleHold& operator=(const CycleHold&) = delete;

    long Completed() const { return cycle->GetCompletedCycles(); }

    QORDispatchCycle* cycle;
};

using qorvrtest::DeviceNamed;
using qorvrtest::PumpUntil;

// The kinds of those names on the device, as a list to register.
inline QORListValQORVRDeviceEvent KindsOf(QORDeviceManager* manager, const char* device,
                                          std::initializer_list<const char*> names)
{
    QORListValQORVRDeviceEvent all = manager->GetEventList(DeviceNamed(manager, device));
    QORListValQORVRDeviceEvent found;
    for (const char* name : names)
        for (int i = 1; i <= all.Size(); ++i)
            if (all[i].GetEventName() == name)
                found.Append(all[i]);
    return found;
}

// True when the values run 1 step at a time (and there is at least one).
inline bool IsConsecutive(const std::vector<int>& values)
{
    for (size_t i = 1; i < values.size(); ++i)
        if (values[i] != values[i - 1] + 1)
            return false;
    return !values.empty();
}

} // namespace dispatchtest
