#pragma once

#include "qorvr/qorvr.hpp"

#include "QORBaseUnknown.h"
#include "QORRef.h"
#include "QORVREventIterator.h"
#include "QORVRManager.h"

#include <atomic>
#include <map>
#include <optional>
#include <thread>

class QORApplication;
class QORDeviceManager;
class QORNotification;
class QORVRDispatcherOnIdle;

namespace qorvr::detail {

class HostCore;

// Device names by kind reference, for the events' device(): a kind keeps its
// reference when its device comes back with a new box, and an awaited kind
// has one before its device has a box.
class DeviceNames {
public:
    void Add(int reference, std::string name);
    std::string_view Find(int reference) const;

private:
    std::vector<std::pair<int, std::string>> _names;
};

// The subscriber the classic dispatcher calls: it hands the notification's
// events, oldest first, to the application's callback as a span of views.
// Reference counted; the host keeps it alive until no callback runs.
class CallbackTrampoline : public QORBaseUnknown {
public:
    CallbackTrampoline(HostCore& core, EventCallback callback, std::function<void(bool)> onFocus, DeviceNames names);

    void OnEvents(const char* event, void* publisherDatum, QORNotification* notification, void* clientData,
                  int callbackId);
    void OnFocus(const char* event, void* publisherDatum, QORNotification* notification, void* clientData,
                 int callbackId);
    bool WantsFocusNotice() const { return static_cast<bool>(_onFocus); }

private:
    HostCore& _core;
    EventCallback _callback;
    std::function<void(bool)> _onFocus;
    DeviceNames _names;
    std::vector<Event> _events; // reused from call to call
};

// Everything a qorvr::Host holds, shared so that subscriptions can tell
// whether it still exists.
class HostCore : public std::enable_shared_from_this<HostCore> {
public:
    explicit HostCore(HostOptions options);
    ~HostCore();
    HostCore(const HostCore&) = delete;
    HostCore& operator=(const HostCore&) = delete;

    Result<void> Status() const;
    std::vector<Device> Devices() const;
    Result<void> Rebuild();
    Result<void> PingBroker() const;
    Result<Kind> Find(std::string_view device, std::string_view kind, int number) const;
    Result<Subscription> On(std::span<const KindSelector> kinds, EventCallback callback, OnOptions options);
    Result<void> LinkFocus(const Subscription& a, const Subscription& b, bool link);
    Subscription OnDevicesChanged(std::function<void(const DeviceChange&)> callback);
    Result<Stream> MakeStream(std::string_view device, std::string_view kind, int number);
    void Unsubscribe(int id);

    int Run();
    void RunFor(std::chrono::milliseconds duration);
    int ProcessEvents(std::chrono::milliseconds timeout);
    int WakeFd() const;
    void Stop(int code);

    // Around every call into application code: callbacks released meanwhile
    // are destroyed only once none runs.
    void EnterCallback();
    void LeaveCallback();

private:
    Result<void> CheckThread() const;
    // The prototype of the kind and the error that says why it is missing.
    Result<QORVRDeviceEvent> Prototype(std::string_view device, std::string_view kind, int number,
                                       bool await = false) const;
    bool HasDeviceNamed(std::string_view device) const;
    void ReleaseWaitingCallbacks();
    void ConsumeStop();
    // The classic manager's device change callback.
    static void DeviceChanged(void* self, int change, int deviceId, const char* deviceName);
    void TellDeviceChanged(const DeviceChange& change);

    std::thread::id _thread;
    std::optional<Error> _setupError;
    std::unique_ptr<QORApplication> _ownApplication;
    QORApplication* _application = nullptr;
    std::optional<QORVRManager> _manager;
    QORDeviceManager* _deviceManager = nullptr; // one hold, for the broker client
    QORRef<QORVRDispatcherOnIdle> _dispatcher;
    std::map<int, QORRef<CallbackTrampoline>> _callbacks;
    std::vector<QORRef<CallbackTrampoline>> _releasedDuringCallback;
    int _callbackDepth = 0;
    std::map<int, std::function<void(const DeviceChange&)>> _deviceWatchers;
    int _nextWatcherId = -1;
    int _deviceChangeCallback = 0;
    std::atomic<int> _stopRequested{0};
};

// What a qorvr::Stream holds: the classic event iterator of its thread.
class StreamState {
public:
    StreamState(QORListValQORVRDeviceEvent kinds, DeviceNames names);
    Result<std::span<const Event>> Poll();

private:
    std::thread::id _thread;
    QORVREventIterator _iterator;
    DeviceNames _names;
    std::vector<Event> _events;
};

} // namespace qorvr::detail
