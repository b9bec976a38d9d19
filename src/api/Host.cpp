// qorvr::Host: the modern host's calls, forwarded to its shared core.
#include "HostCore.h"

namespace qorvr {

Host::Host() : Host(HostOptions{}) {}

// The core must be owned by a shared_ptr, because it hands out weak references to itself in the
// subscriptions.
Host::Host(HostOptions options) : _core(std::make_shared<detail::HostCore>(options)) {}

Host::~Host() = default;
Host::Host(Host&& other) noexcept = default;
Host& Host::operator=(Host&& other) noexcept = default;

Result<void> Host::status() const
{
    // After a move there is no core, and the calls that return a Result then answer no_host.
    return _core ? _core->Status() : Result<void>(Error::no_host);
}

std::vector<Device> Host::devices() const
{
    return _core ? _core->Devices() : std::vector<Device>{};
}

Result<void> Host::rebuild()
{
    return _core ? _core->Rebuild() : Result<void>(Error::no_host);
}

Result<void> Host::ping_broker() const
{
    return _core ? _core->PingBroker() : Result<void>(Error::no_host);
}

Result<Kind> Host::find(std::string_view device, std::string_view kind, int number) const
{
    if (!_core)
        return Error::no_host;
    return _core->Find(device, kind, number);
}

Result<Subscription> Host::on(std::string_view device, std::string_view kind, EventCallback callback,
                              OnOptions options)
{
    // The selector lives on this stack frame and the span only points at it, which is enough
    // because On reads it before returning. It also copies the number before the options are moved
    // away.
    const KindSelector selector{device, kind, options.number};
    return on(std::span<const KindSelector>(&selector, 1), std::move(callback), std::move(options));
}

Result<Subscription> Host::on(std::span<const KindSelector> kinds, EventCallback callback, OnOptions options)
{
    if (!_core)
        return Error::no_host;
    return _core->On(kinds, std::move(callback), std::move(options));
}

Result<void> Host::link_focus(const Subscription& a, const Subscription& b)
{
    // Linking and unlinking share one core method, and the last argument chooses between them.
    return _core ? _core->LinkFocus(a, b, true) : Result<void>(Error::no_host);
}

Result<void> Host::unlink_focus(const Subscription& a, const Subscription& b)
{
    return _core ? _core->LinkFocus(a, b, false) : Result<void>(Error::no_host);
}

Subscription Host::on_devices_changed(std::function<void(const DeviceChange& change)> callback)
{
    // This call has no error to return: an empty Subscription stands for a missing core, a wrong
    // thread or an empty callback.
    return _core ? _core->OnDevicesChanged(std::move(callback)) : Subscription{};
}

Result<Stream> Host::stream(std::string_view device, std::string_view kind, int number)
{
    if (!_core)
        return Error::no_host;
    // The stream belongs to the thread that makes this call, and polling it from another one gives
    // wrong_thread.
    return _core->MakeStream(device, kind, number);
}

int Host::run()
{
    // Returns the code given to stop(), or -1 when the loop could not be entered.
    return _core ? _core->Run() : -1;
}

void Host::run_for(std::chrono::milliseconds duration)
{
    if (_core)
        _core->RunFor(duration);
}

int Host::process_events(std::chrono::milliseconds timeout)
{
    return _core ? _core->ProcessEvents(timeout) : -1;
}

int Host::wake_fd() const
{
    return _core ? _core->WakeFd() : -1;
}

void Host::stop(int code)
{
    // No thread check here, unlike in the calls that run the loop.
    if (_core)
        _core->Stop(code);
}

} // namespace qorvr
