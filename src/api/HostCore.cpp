// qorvr::detail::HostCore: the host side of the modern API over the classic manager and dispatcher.
#include "HostCore.h"

#include "ApiTrace.h"
#include "QORApplication.h"
#include "QORBrokerClient.h"
#include "QORBrokerPort.h"
#include "QORDeviceChange.h"
#include "QORDeviceManager.h"
#include "QORSharedToken.h"
#include "QORSockets.h"
#include "QORVRDispatcherOnIdle.h"
#include "QORVRNotification.h"

#include <cstdlib>
#include <cstring>
#include <exception>

namespace qorvr::detail {
namespace {

// Where the broker lists each daemon, by name.
struct ListedDaemon {
    std::string name;
    std::string host;
    int port;
};

void CollectDaemon(void* owner, char* name, char* host, int port)
{
    // The owner is the vector that Devices() passes to Enumerate. Name and host are copied into
    // strings, so the arguments need not outlive the call.
    static_cast<std::vector<ListedDaemon>*>(owner)->push_back({name, host, port});
}

// A host and a port for the device's name when exactly one daemon has it.
std::pair<std::string, int> WhereListed(const std::vector<ListedDaemon>& listed, const std::string& name)
{
    const ListedDaemon* found = nullptr;
    for (const ListedDaemon& daemon : listed) {
        if (daemon.name != name)
            continue;
        // A second match makes the place ambiguous: with "wand" listed at ports 7001 and 7002 the
        // answer is an empty host and port 0, the same as for no match.
        if (found)
            return {"", 0};
        found = &daemon;
    }
    return found ? std::pair<std::string, int>{found->host, found->port} : std::pair<std::string, int>{"", 0};
}

Kind KindOf(const QORVRDeviceEvent& prototype)
{
    KindShape shape;
    // Without info the shape keeps its default counts.
    if (const QORInfoDeviceEvent* info = prototype.GetInfo())
        shape = {.ints = info->GetNbIntegers(), .bools = info->GetNbBooleans(), .doubles = info->GetNbDoubles()};
    return {.name = static_cast<const char*>(prototype.GetEventName()),
            .number = prototype.GetNumber(),
            .ref = prototype.GetReference(),
            .shape = shape};
}

// The kinds of a device in the order its daemon declared them.
std::vector<Kind> KindsOf(QORListValQORVRDeviceEvent prototypes)
{
    std::vector<Kind> kinds;
    // The list counts from 1, so three prototypes are read as 3, 2, 1.
    for (int i = prototypes.Size(); i >= 1; --i) // the list has the latest first
        kinds.push_back(KindOf(prototypes[i]));
    return kinds;
}

// Programs override the broker port the same way (a --port option).
void OverrideBrokerPort(int port)
{
    ::unsetenv("QORDeviceBroker");
    // This is a global, so the port holds for the whole process and not just for this host.
    QORVRBrokerPort = port;
}

// The broker's address and port of the options; false when the address is none.
bool UseBroker(const HostOptions& options)
{
    char host[64] = "";
    int port = -1;
    // The address is parsed before any global is touched, so a malformed one leaves the broker
    // port as it was.
    if (!options.broker.empty() && QORSplitBrokerAddress(options.broker.c_str(), host, sizeof host, &port) != 0)
        return false;
    // Only a positive port overrides; zero or less leaves the choice to the default rule.
    if (options.port > 0)
        OverrideBrokerPort(options.port);
    else
        QORApplyDefaultBrokerPort();
    // Empty leaves what the program set, else the environment's rule.
    return options.broker.empty() || QORDeviceManager::SetBrokerAddress(host, port) == 0;
}

} // namespace

void DeviceNames::Add(int reference, std::string name)
{
    // The first name given for a reference stays, and later ones are ignored.
    if (Find(reference).empty())
        _names.emplace_back(reference, std::move(name));
}

std::string_view DeviceNames::Find(int reference) const
{
    // The view returned points into the stored string. A later Add can move the strings, so no
    // view may be kept across one; trampolines and streams receive the list complete.
    for (const auto& [known, name] : _names)
        if (known == reference)
            return name;
    return {};
}

CallbackTrampoline::CallbackTrampoline(HostCore& core, EventCallback callback, std::function<void(bool)> onFocus,
                                       DeviceNames names)
    : _core(core), _callback(std::move(callback)), _onFocus(std::move(onFocus)), _names(std::move(names))
{
}

void CallbackTrampoline::OnEvents(const char*, void*, QORNotification* notification, void*, int)
{
    // The cast relies on On(), which registers this method for device events only. A null
    // notification gives an empty batch.
    auto* events = static_cast<QORVRNotification*>(notification);
    _core.EnterCallback();
    // Nothing may leave towards the classic dispatcher, not even a failed allocation.
    try {
        // The vector is a member so that it keeps its room between calls. The span given to the
        // application is therefore valid only until the callback returns.
        _events.clear();
        for (QORVRDeviceEvent* event = events ? events->Oldest() : nullptr; event; event = events->Newer())
            _events.emplace_back(event, _names.Find(event->GetReference()));
        // The application's callback never sees an empty batch.
        if (!_events.empty())
            _callback(std::span<const Event>(_events));
    } catch (...) {
        QorvrApiReportException("an event callback");
    }
    // Reached after an exception too. A missed decrement would keep the depth above zero, and
    // EnterCallback would then never release the waiting trampolines.
    _core.LeaveCallback();
}

void CallbackTrampoline::OnFocus(const char*, void*, QORNotification* notification, void*, int)
{
    _core.EnterCallback();
    try {
        // The presence of a notification carries the focus state: non-null is passed on as true,
        // null as false.
        _onFocus(notification != nullptr);
    } catch (...) {
        QorvrApiReportException("a focus callback");
    }
    _core.LeaveCallback();
}

HostCore::HostCore(HostOptions options) : _thread(std::this_thread::get_id())
{
    // An application the program already has is shared; only when there is none does the core make
    // and own one.
    _application = QORApplication::MainApplication();
    if (_application && !_application->IsMainThread()) {
        // The failure is stored and not thrown. The manager and dispatcher stay unset, so each
        // method that uses them has to look at _setupError first or be unreachable without a
        // subscription.
        _setupError = Error::wrong_thread;
        return;
    }
    if (!_application) {
        _ownApplication = std::make_unique<QORApplication>("qorvr");
        _application = _ownApplication.get();
    }
    // The broker is settled before the device manager is fetched and the manager is built, as both
    // come after it in this constructor.
    if (!UseBroker(options)) {
        _setupError = Error::bad_argument;
        return;
    }
    _deviceManager = QORDeviceManager::GetDeviceManager();
    _manager.emplace();
    _dispatcher = QORRef<QORVRDispatcherOnIdle>::Adopt(new QORVRDispatcherOnIdle());
    // The registration holds a raw pointer to this core, which is why the destructor has to remove
    // it.
    _deviceChangeCallback = _manager->AddDeviceChangeCallback(&HostCore::DeviceChanged, this);
    // A period of zero or less means that the devices are not followed, and changes are then
    // looked for by Rebuild().
    if (options.follow_period.count() > 0)
        _manager->FollowDevices(static_cast<int>(options.follow_period.count()));
}

HostCore::~HostCore()
{
    // The dispatcher forgets each callback while its trampoline still exists; only then are the
    // references dropped. After a failed setup the map is empty, so the unset dispatcher is not
    // touched.
    for (const auto& [id, trampoline] : _callbacks)
        _dispatcher->RemoveDeviceCallback(id);
    _callbacks.clear();
    ReleaseWaitingCallbacks();
    _dispatcher.Reset();
    if (_manager && _deviceChangeCallback > 0)
        _manager->RemoveDeviceChangeCallback(_deviceChangeCallback);
    // The manager goes before the device manager is released, the reverse of the order in which
    // the constructor obtained them.
    _manager.reset();
    if (_deviceManager)
        _deviceManager->ReleaseDeviceManager();
    // The application, when it is ours, goes last: it serves the delayed
    // destructions of the host side's teardown.
    _ownApplication.reset();
}

Result<void> HostCore::Status() const
{
    if (_setupError)
        return *_setupError;
    return {};
}

Result<void> HostCore::CheckThread() const
{
    // A setup error comes before the thread test, so a host that failed to set up gives the same
    // error on any thread.
    if (_setupError)
        return *_setupError;
    if (std::this_thread::get_id() != _thread)
        return Error::wrong_thread;
    return {};
}

std::vector<Device> HostCore::Devices() const
{
    std::vector<Device> devices;
    // A failed host looks like one without devices; status() tells the two apart.
    if (_setupError)
        return devices;
    std::vector<ListedDaemon> listed;
    // The result is ignored on purpose: if the broker does not answer, the devices are still
    // listed, with an empty host and port 0.
    if (QORBrokerClient* broker = _deviceManager ? _deviceManager->GetBrokerClient() : nullptr)
        (void)broker->Enumerate(&listed, CollectDaemon);
    QORVRManager& manager = const_cast<QORVRManager&>(*_manager);
    QORRawCollint ids = manager.GetDeviceDriverList();
    for (int i = 1; i <= ids.Size(); ++i) {
        std::string name = static_cast<const char*>(manager.GetDeviceDriverName(ids[i]));
        auto [host, port] = WhereListed(listed, name);
        devices.emplace_back(ids[i], name, std::move(host), port, KindsOf(manager.GetEventList(ids[i])));
    }
    return devices;
}

Result<void> HostCore::PingBroker() const
{
    if (_setupError)
        return *_setupError;
    QORSockets broker(-1, nullptr);
    broker.SetProtocol(1);
    QORVRManager& manager = const_cast<QORVRManager&>(*_manager);
    // The broker the device manager asks, which may be on another machine.
    QORUnicodeString host = manager.GetBrokerHost();
    // Each ping opens its own connection. A refused connection and a failed proof both end as
    // no_broker.
    if (QORSharedToken::ConnectAndProve(broker, manager.GetBrokerPort(), static_cast<const char*>(host)) != 0)
        return Error::no_broker;
    broker << "PING";
    // Starts out empty, so a read that delivers nothing does not compare equal to "OK".
    char answer[64] = "";
    broker >> answer;
    broker.Close();
    if (std::strcmp(answer, "OK") != 0)
        return Error::no_broker;
    return {};
}

Result<void> HostCore::Rebuild()
{
    if (Result<void> ok = CheckThread(); !ok)
        return ok;
    // Asked first, so that without a broker the known devices stay as they are and the caller gets
    // no_broker.
    if (Result<void> ok = PingBroker(); !ok)
        return ok;
    _manager->ReBuild(); // tells the changes to DeviceChanged
    return {};
}

void HostCore::DeviceChanged(void* self, int change, int deviceId, const char* deviceName)
{
    // Keeps the cast below within the enumeration. It relies on DeviceChange::Kind having the same
    // values as the classic constants, with no gap between the first and the last.
    if (change < QORDeviceAdded || change > QORDeviceBack)
        return;
    static_cast<HostCore*>(self)->TellDeviceChanged(
        {static_cast<DeviceChange::Kind>(change), deviceId, deviceName ? deviceName : ""});
}

void HostCore::TellDeviceChanged(const DeviceChange& change)
{
    // A watcher may remove itself or another one while it runs.
    const auto watchers = _deviceWatchers;
    // The loop runs over the copy, which also keeps a watcher's function alive while it removes
    // itself. A watcher added during the round is first told of the next change.
    for (const auto& [id, watcher] : watchers) {
        // A watcher removed by an earlier one in this round is still in the copy, but must not be
        // called any more.
        if (!_deviceWatchers.count(id))
            continue;
        // Counted like an event callback, so that a subscription ended inside a watcher is parked
        // and not destroyed at once.
        EnterCallback();
        try {
            watcher(change);
        } catch (...) {
            QorvrApiReportException("a devices-changed callback");
        }
        LeaveCallback();
    }
}

// Only chooses the error in Prototype(): whether the device or just its kind is unknown. The names
// must match exactly.
bool HostCore::HasDeviceNamed(std::string_view device) const
{
    QORVRManager& manager = const_cast<QORVRManager&>(*_manager);
    QORRawCollint ids = manager.GetDeviceDriverList();
    for (int i = 1; i <= ids.Size(); ++i)
        if (device == static_cast<const char*>(manager.GetDeviceDriverName(ids[i])))
            return true;
    return false;
}

Result<QORVRDeviceEvent> HostCore::Prototype(std::string_view device, std::string_view kind, int number,
                                             bool await) const
{
    if (_setupError)
        return *_setupError;
    // Numbers of kinds start at 1.
    if (number < 1)
        return Error::bad_argument;
    QORVRManager& manager = const_cast<QORVRManager&>(*_manager);
    // A string_view need not end in a zero, so it goes through a std::string first.
    const QORUnicodeString deviceName(std::string(device).c_str());
    const QORUnicodeString kindName(std::string(kind).c_str());
    unsigned char found = 0;
    if (await) {
        // A reference reserved for the kind when no device has it yet.
        QORVRDeviceEvent prototype = manager.FindOrAwaitEvent(deviceName, kindName, number, found);
        // A kind that is not there yet is accepted when the reserved prototype has info. Otherwise
        // the plain lookup below decides and supplies the precise error.
        if (found || prototype.GetInfo())
            return prototype;
    }
    QORVRDeviceEvent prototype = manager.FindEvent(deviceName, kindName, number, found);
    // If "wand" is listed but lacks the kind, the error is unknown_kind; if "wand" is not listed
    // at all, it is unknown_device.
    if (!found)
        return HasDeviceNamed(device) ? Error::unknown_kind : Error::unknown_device;
    return prototype;
}

Result<Kind> HostCore::Find(std::string_view device, std::string_view kind, int number) const
{
    Result<QORVRDeviceEvent> prototype = Prototype(device, kind, number);
    if (!prototype)
        return prototype.error();
    return KindOf(*prototype);
}

Result<Subscription> HostCore::On(std::span<const KindSelector> kinds, EventCallback callback, OnOptions options)
{
    if (Result<void> ok = CheckThread(); !ok)
        return ok.error();
    if (kinds.empty() || !callback)
        return Error::bad_argument;
    QORListValQORVRDeviceEvent prototypes;
    DeviceNames names;
    // Every selector is resolved before anything is registered, so one bad selector among several
    // leaves the dispatcher unchanged.
    for (const KindSelector& selector : kinds) {
        Result<QORVRDeviceEvent> prototype =
            Prototype(selector.device, selector.kind, selector.number, options.await_device);
        if (!prototype)
            return prototype.error();
        prototypes.Append(*prototype);
        // Events carry a reference only; this table lets the trampoline give each one the device
        // name that the caller used.
        names.Add(prototype->GetReference(), std::string(selector.device));
    }
    auto trampoline = QORRef<CallbackTrampoline>::Adopt(
        new CallbackTrampoline(*this, std::move(callback), std::move(options.on_focus), std::move(names)));
    const int id = _dispatcher->AddDeviceCallback(trampoline.Get(), prototypes,
                                                  static_cast<QORSubscriberMethod>(&CallbackTrampoline::OnEvents), nullptr);
    // On a refusal the local reference goes out of scope and nothing is entered in the map.
    if (id <= 0)
        return Error::unknown_kind;
    if (trampoline->WantsFocusNotice())
        (void)_dispatcher->AddFocusCallback(id, static_cast<QORSubscriberMethod>(&CallbackTrampoline::OnFocus),
                                            nullptr);
    // This reference is the core's hold on the trampoline until Unsubscribe or the destructor
    // gives it up.
    _callbacks[id] = std::move(trampoline);
    // The handle holds the core weakly, so a subscription kept by the application does not keep
    // the host alive.
    return Subscription(weak_from_this(), id);
}

Result<void> HostCore::LinkFocus(const Subscription& a, const Subscription& b, bool link)
{
    if (Result<void> ok = CheckThread(); !ok)
        return ok;
    // Both must be live event subscriptions. The id of a devices-changed watcher is negative and
    // never in this map, so it gives bad_argument.
    if (!_callbacks.count(a.id()) || !_callbacks.count(b.id()))
        return Error::bad_argument;
    if (link)
        _dispatcher->AddAccessConstraint(a.id(), b.id());
    else
        _dispatcher->RemoveAccessConstraints(a.id(), b.id());
    return {};
}

Subscription HostCore::OnDevicesChanged(std::function<void(const DeviceChange&)> callback)
{
    if (!CheckThread() || !callback)
        return {};
    // Watcher ids count down, for example -1 and then -2, while the dispatcher's ids are positive.
    // Unsubscribe tells the two sorts apart by the sign alone.
    const int id = _nextWatcherId--;
    _deviceWatchers[id] = std::move(callback);
    return Subscription(weak_from_this(), id);
}

Result<Stream> HostCore::MakeStream(std::string_view device, std::string_view kind, int number)
{
    Result<QORVRDeviceEvent> prototype = Prototype(device, kind, number);
    if (!prototype)
        return prototype.error();
    QORListValQORVRDeviceEvent prototypes;
    prototypes.Append(*prototype);
    DeviceNames names;
    names.Add(prototype->GetReference(), std::string(device));
    // The stream gets its own list and names and no reference to this core.
    auto state = std::make_unique<StreamState>(prototypes, std::move(names));
    return Stream(std::move(state));
}

void HostCore::Unsubscribe(int id)
{
    if (std::this_thread::get_id() != _thread)
        return; // the dispatcher belongs to the host's thread
    if (id < 0) {
        _deviceWatchers.erase(id);
        return;
    }
    auto found = _callbacks.find(id);
    if (found == _callbacks.end())
        return;
    // Taken out of the map before the erase, so that the trampoline still exists while the
    // dispatcher removes it.
    QORRef<CallbackTrampoline> trampoline = std::move(found->second);
    _callbacks.erase(found);
    // Inside its own call the dispatcher removes it when the call returns.
    _dispatcher->RemoveDeviceCallback(id);
    // The trampoline may be the one whose callback is running now, and destroying it would destroy
    // the function being executed. Outside callbacks the local reference simply ends here.
    if (_callbackDepth > 0)
        _releasedDuringCallback.push_back(std::move(trampoline));
}

void HostCore::EnterCallback()
{
    // The first call of a turn: the dispatcher is done with those released
    // in earlier calls.
    if (_callbackDepth == 0)
        ReleaseWaitingCallbacks();
    // Calls can nest: a callback that processes events itself raises the depth from 1 to 2, and
    // nothing is released until a call starts again from 0.
    ++_callbackDepth;
}

void HostCore::LeaveCallback()
{
    // Nothing is released here even at depth 0, because the trampoline that called this is still
    // on the stack. The next outermost call or the end of a loop call does it.
    --_callbackDepth;
}

void HostCore::ReleaseWaitingCallbacks()
{
    // Taken out first, so that nothing a release does meets the list while it is cleared.
    std::vector<QORRef<CallbackTrampoline>> waiting;
    // The references are dropped when the local vector goes out of scope, after the member is
    // already empty.
    waiting.swap(_releasedDuringCallback);
}

int HostCore::Run()
{
    if (!CheckThread())
        return -1;
    const int code = _application->Run();
    // Run has used up the Exit request itself, so only the flag is left to clear. If it stayed
    // set, the next RunFor would end at once.
    _stopRequested.store(0);
    ReleaseWaitingCallbacks();
    return code;
}

void HostCore::RunFor(std::chrono::milliseconds duration)
{
    if (!CheckThread())
        return;
    const auto deadline = std::chrono::steady_clock::now() + duration;
    for (;;) {
        // Rounded up, so that the last 0.4 ms become a wait of 1 ms and the loop does not end
        // early. A duration of zero gives 0 here and returns without processing events.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || _stopRequested.load())
            break;
        // May return before the time is up, so the rest is computed anew from the fixed deadline
        // on each turn.
        _application->ProcessEvents(static_cast<int>(left.count()));
    }
    ConsumeStop();
    ReleaseWaitingCallbacks();
}

int HostCore::ProcessEvents(std::chrono::milliseconds timeout)
{
    if (!CheckThread())
        return -1;
    const int handled = _application->ProcessEvents(static_cast<int>(timeout.count()));
    // A stop made during this pass is used up here, so it does not end a later loop.
    ConsumeStop();
    ReleaseWaitingCallbacks();
    return handled;
}

// A stop ends the application's loop with its Exit; outside Run nothing
// clears that request, and Run returns at once on it and clears it.
void HostCore::ConsumeStop()
{
    // Test and clear are one atomic step, so a stop from another thread cannot fall between them
    // and be lost.
    if (_stopRequested.exchange(0))
        (void)_application->Run();
}

int HostCore::WakeFd() const
{
    return _application ? _application->GetWakeFd() : -1;
}

void HostCore::Stop(int code)
{
    if (!_application)
        return;
    // Set before Exit wakes the loop. In the other order RunFor could wake, find the flag still
    // clear and go on waiting.
    _stopRequested.store(1);
    _application->Exit(code);
}

// The thread that creates the stream becomes the only one allowed to poll it.
StreamState::StreamState(QORListValQORVRDeviceEvent kinds, DeviceNames names)
    : _thread(std::this_thread::get_id()), _iterator(std::move(kinds)), _names(std::move(names))
{
}

Result<std::span<const Event>> StreamState::Poll()
{
    if (std::this_thread::get_id() != _thread)
        return Error::wrong_thread;
    _iterator.Synchronize();
    // The span returned by the previous poll points into this vector, so it is invalid from here
    // on.
    _events.clear();
    for (QORVRDeviceEvent* event = _iterator.Oldest(); event; event = _iterator.Newer())
        _events.emplace_back(event, _names.Find(event->GetReference()));
    // An empty span is a success: nothing new has come.
    return std::span<const Event>(_events);
}

} // namespace qorvr::detail
