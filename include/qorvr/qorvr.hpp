// qorvr.hpp: the modern C++ API of qorvr (hosts, device daemons, events, results), over the classic classes.
#pragma once

#include "QORExport.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <memory>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

class QORVRDeviceEvent;

// One page to learn it from: docs/host-integration.md (hosts) and
// docs/writing-a-daemon.md (daemons).
//
// Results: every call that can fail returns a qorvr::Result (a value or a
// qorvr::Error, as std::expected will); the API throws no exception and lets
// none of yours through: an exception that leaves one of your callbacks is
// caught where qorvr called it, reported on the "API" trace channel
// (standard error), and the loop goes on.
//
// Threads: a Host and everything made from it (subscriptions, the loop calls)
// belong to the thread that made the host, which runs its main loop; Host::stop
// and Host::wake_fd may be called from any thread. A Stream belongs to the
// thread that made it (any thread). A Daemon may be used from any thread;
// its on_sample runs on the daemon's loop thread.
namespace qorvr {

enum class Error {
    no_broker = 1,     // no broker answers at the resolved port
    not_declared,      // the broker did not take the daemon's declaration
    unknown_device,    // no device of that name is listed
    unknown_kind,      // the device has no such kind (name and number)
    wrong_thread,      // called off the thread the object belongs to
    no_host,           // the host this handle came from is gone
    wrong_count,       // the values do not match the kind's counts
    bad_argument,      // a name or a count the protocol cannot carry
    not_streaming,     // no host is streaming from the daemon
    queue_full,        // the send queue is full: the record was dropped
    already_started,   // the daemon runs already (or kinds after start)
    not_started,       // the daemon is not running (or is gone)
    start_failed,      // the daemon's loop thread could not start
};

// A sentence saying what the error means, e.g. "no broker answers".
QORVR_EXPORT std::string_view message(Error error);

namespace detail {
[[noreturn]] QORVR_EXPORT void fail_on_error_access(Error error);
[[noreturn]] QORVR_EXPORT void fail_on_value_access();
} // namespace detail

// A value or an Error. Test it (`if (result)`) before taking the value:
// value() on an error is a programming error and aborts with the error's
// message.
template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : _state(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : _state(std::in_place_index<1>, error) {}

    bool has_value() const { return _state.index() == 0; }
    explicit operator bool() const { return has_value(); }

    T& value() &
    {
        check();
        return std::get<0>(_state);
    }
    const T& value() const&
    {
        check();
        return std::get<0>(_state);
    }
    // By value: a value taken from a temporary result outlives it.
    T value() &&
    {
        check();
        return std::get<0>(std::move(_state));
    }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    // The error; aborts when there is a value.
    Error error() const
    {
        if (has_value())
            detail::fail_on_value_access();
        return std::get<1>(_state);
    }

private:
    void check() const
    {
        if (!has_value())
            detail::fail_on_error_access(std::get<1>(_state));
    }

    std::variant<T, Error> _state;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : _error(error), _failed(true) {}

    bool has_value() const { return !_failed; }
    explicit operator bool() const { return has_value(); }
    void value() const
    {
        if (_failed)
            detail::fail_on_error_access(_error);
    }
    Error error() const
    {
        if (!_failed)
            detail::fail_on_value_access();
        return _error;
    }

private:
    Error _error = Error::no_broker;
    bool _failed = false;
};

// ---------------------------------------------------------------- host side

// One sample of one kind, as a callback or a poll receives it: a view over
// the library's own event, valid during the callback (or until the next
// poll) only. Copy out what you keep.
class QORVR_EXPORT Event {
public:
    using Clock = std::chrono::steady_clock;

    // When the host received it, on the monotonic clock (steady_clock): the
    // stamps of one process increase strictly, across all devices.
    Clock::time_point time() const;
    std::string_view device() const { return _device; }
    int device_id() const;
    // The kind's name and its number among the kinds of that name (from 1).
    std::string_view kind() const;
    int number() const;
    // The kind's host-wide reference, and the event's own identifier.
    int ref() const;
    long id() const;
    std::span<const int> ints() const;
    // One int per boolean, 0 or 1, as the wire carries them.
    std::span<const int> bools() const;
    std::span<const double> doubles() const;

    // For the library: a view of that event, from that device.
    Event(const QORVRDeviceEvent* event, std::string_view device) : _event(event), _device(device) {}

private:
    const QORVRDeviceEvent* _event;
    std::string_view _device;
};

// How many values one record of a kind carries.
struct KindShape {
    int ints = 0;
    int bools = 0;
    int doubles = 0;
};

// A kind of events of a device: its name, number, reference and the shape
// its daemon declared (the host's own "LOST" kind carries no value: {0, 0, 0}).
struct Kind {
    std::string name;
    int number = 0;
    int ref = 0;
    KindShape shape = {};
};

// A device as the host knows it: identifier, name, where its daemon listens,
// its kinds (the host's own "LOST" first, then the daemon's in the order it
// declared them).
class Device {
public:
    Device(int id, std::string name, std::string host, int port, std::vector<Kind> kinds)
        : _id(id), _name(std::move(name)), _host(std::move(host)), _port(port), _kinds(std::move(kinds))
    {
    }
    int id() const { return _id; }
    const std::string& name() const { return _name; }
    // Empty and 0 when the broker lists several daemons of this name.
    const std::string& host() const { return _host; }
    int port() const { return _port; }
    const std::vector<Kind>& kinds() const { return _kinds; }

private:
    int _id;
    std::string _name;
    std::string _host;
    int _port;
    std::vector<Kind> _kinds;
};

// A device that came or went.
struct DeviceChange {
    enum class Kind {
        added = 1, // a daemon of a device name not seen before is listed
        lost,      // its stream reported the loss, or the broker no longer lists it
        back,      // a daemon of a lost device's name is listed again; what followed its kinds follows it
    };
    Kind kind;
    int device_id;
    std::string device;
};

// Which kind to follow: a device name, a kind name and its number.
struct KindSelector {
    std::string_view device;
    std::string_view kind;
    int number = 1;
};

using EventCallback = std::function<void(std::span<const Event> events)>;

struct OnOptions {
    // The kind's number among the kinds of that name on the device.
    int number = 1;
    // Told when the callback gains (true) or loses (false) the focus of its
    // kinds: with several callbacks on a kind, the one added last has it.
    std::function<void(bool hasFocus)> on_focus = {};
    // When no listed device has the kind yet: subscribe ahead, and get its
    // events once a daemon of that device name is listed (by the following
    // or a rebuild) instead of Error::unknown_device.
    bool await_device = false;
};

namespace detail {
class HostCore;
class StreamState;
} // namespace detail

// A callback registration (from Host::on or Host::on_devices_changed).
// Move-only; destroying it (or reset) unsubscribes, also from inside its own
// callback, and a subscription that outlives its host does nothing.
class QORVR_EXPORT Subscription {
public:
    Subscription() = default;
    ~Subscription() { reset(); }
    Subscription(Subscription&& other) noexcept;
    Subscription& operator=(Subscription&& other) noexcept;
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;

    void reset();
    explicit operator bool() const { return _id != 0; }
    // The classic dispatcher's callback identifier (> 0), negative for a
    // devices watch, 0 when empty.
    int id() const { return _id; }

    // For the library.
    Subscription(std::weak_ptr<detail::HostCore> core, int id) : _core(std::move(core)), _id(id) {}

private:
    std::weak_ptr<detail::HostCore> _core;
    int _id = 0;
};

// Polling without callbacks: the events of its kinds since the previous
// poll, oldest first. It follows its kinds from the thread that made it and
// is polled on that thread; destroy it before its host. The host's loop must
// run meanwhile (it cleans the shared pool); like the classic event
// iterator, the loop does not wait for a stream, so a stream polled much
// less often than the loop turns may miss events.
class QORVR_EXPORT Stream {
public:
    Stream();
    ~Stream();
    Stream(Stream&& other) noexcept;
    Stream& operator=(Stream&& other) noexcept;

    // The events since the previous poll, oldest first (valid until the next
    // poll); Error::wrong_thread off the thread that made the stream.
    Result<std::span<const Event>> poll();

    // For the library.
    explicit Stream(std::unique_ptr<detail::StreamState> state);

private:
    std::unique_ptr<detail::StreamState> _state;
};

struct HostOptions {
    // The broker's port; 0 resolves it as the programs do (QORDeviceBroker,
    // the services file, 7700).
    int port = 0;
    // How often the broker is asked again for devices that came or went, on
    // a thread of the library (the changes are applied on the loop); 0: only
    // at rebuild().
    std::chrono::milliseconds follow_period{1000};
    // The broker to ask when it is on another machine: "HOST[:PORT]", an
    // IPv6 address in brackets when a port follows ("[2001:db8::10]:7700").
    // Empty: the environment variable QORVRBroker, else this machine. A port
    // given here wins over port. Process-wide, as the port is; an address
    // that is none makes status() Error::bad_argument.
    std::string broker{};
};

// The host side: the devices, callbacks on the main loop, polling streams.
// Made on the thread that runs the loop; it makes the process's main loop
// when there is none yet. Not copyable; movable.
class QORVR_EXPORT Host {
public:
    Host();
    explicit Host(HostOptions options);
    ~Host();
    Host(Host&& other) noexcept;
    Host& operator=(Host&& other) noexcept;
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // Whether the host could be set up (Error::wrong_thread when another
    // thread runs the process's main loop); the calls below answer that
    // error too.
    Result<void> status() const;

    // The devices the broker listed at the last build.
    std::vector<Device> devices() const;
    // Asks the broker again now; the devices-changed watchers hear what
    // changed. Error::no_broker when no broker answers (the list then stays).
    Result<void> rebuild();
    // Error::no_broker when no broker answers at the host's port.
    Result<void> ping_broker() const;
    // The kind's description, to check a name before subscribing.
    Result<Kind> find(std::string_view device, std::string_view kind, int number = 1) const;

    // Calls callback on the main loop with the new events of the kind, oldest
    // first, once per loop turn in which some arrived. The daemon streams
    // while a subscription wants one of its kinds.
    Result<Subscription> on(std::string_view device, std::string_view kind, EventCallback callback,
                            OnOptions options = {});
    // Several kinds (of any devices) to one callback, merged by time.
    Result<Subscription> on(std::span<const KindSelector> kinds, EventCallback callback, OnOptions options = {});
    // Neither subscription has the focus unless both would (or no longer so).
    Result<void> link_focus(const Subscription& a, const Subscription& b);
    Result<void> unlink_focus(const Subscription& a, const Subscription& b);

    // Called on the loop for each device that came, went or came back (found
    // by the following, or by rebuild()).
    Subscription on_devices_changed(std::function<void(const DeviceChange& change)> callback);

    // A polling stream of the kind, for the calling thread.
    Result<Stream> stream(std::string_view device, std::string_view kind, int number = 1);

    // Runs the main loop until stop(); returns stop's code.
    int run();
    // Runs it until stop() or until the time has passed.
    void run_for(std::chrono::milliseconds duration);
    // One turn: waits at most timeout for work, serves what is ready, and
    // returns how many items it served.
    int process_events(std::chrono::milliseconds timeout);
    // Readable while the loop has work: watch it in your own loop and call
    // process_events(0ms). Any thread.
    int wake_fd() const;
    // Ends run() or run_for() after the current turn. Any thread.
    void stop(int code = 0);

private:
    std::shared_ptr<detail::HostCore> _core;
};

// --------------------------------------------------------------- daemon side

// Values for a record: a braced list ({1.5, 2.0}, {} for none) or any
// contiguous range (std::vector, std::array, std::span). A view: the values
// are copied by the call that takes them.
template <typename T>
class Values {
public:
    Values() = default;
    Values(std::initializer_list<T> values) : _values(values.begin(), values.size()) {}
    template <typename Range>
        requires std::ranges::contiguous_range<Range> && std::ranges::sized_range<Range> &&
                 std::is_same_v<std::remove_cv_t<std::ranges::range_value_t<Range>>, T>
    Values(const Range& values) : _values(std::ranges::data(values), std::ranges::size(values))
    {
    }
    std::span<const T> span() const { return _values; }
    std::size_t size() const { return _values.size(); }

private:
    std::span<const T> _values;
};

namespace detail {
class DaemonCore;
} // namespace detail

// A kind a daemon declared: sends its records. Copyable; a kind whose daemon
// is gone answers Error::not_started.
class QORVR_EXPORT DaemonKind {
public:
    // Queues one record for the stream: from on_sample or from any thread
    // while a host streams. Error::wrong_count when the values do not match
    // the kind's shape, Error::not_streaming when no host streams,
    // Error::queue_full (counted in Daemon::dropped) when the queue is full;
    // nothing malformed reaches the wire.
    Result<void> send(Values<int> ints, Values<bool> bools, Values<double> doubles) const;
    // The error the declaration of this kind met (a bad name or count), if any.
    Result<void> status() const;
    const std::string& name() const { return _name; }
    KindShape shape() const { return _shape; }

    // For the library.
    DaemonKind(std::weak_ptr<detail::DaemonCore> core, int index, std::string name, KindShape shape, Result<void> status)
        : _core(std::move(core)), _index(index), _name(std::move(name)), _shape(shape), _status(status)
    {
    }

private:
    std::weak_ptr<detail::DaemonCore> _core;
    int _index;
    std::string _name;
    KindShape _shape;
    Result<void> _status;
};

struct DaemonOptions {
    // Calls of on_sample per second while a host streams; 0: back to back.
    double rate_hz = 0.0;
    // Where the broker runs: a name or an address (IPv6 too), its port by
    // the usual rule (QORDeviceBroker, the services file, 7700).
    std::string broker_host = "localhost";
    // Records pushed from other threads wait here for the daemon's thread.
    std::size_t queue_capacity = 1024;
    // The host the daemon declares, where hosts reach it (at most 63 bytes):
    // an address of this machine or a name that resolves to one. Empty: the
    // host name when the broker is on this machine, else the address of the
    // connection to the broker. The daemon listens there too. A daemon the
    // broker then does not list fails to start with Error::not_declared
    // (the cause is traced).
    std::string advertise_host{};
};

// A device daemon: declare kinds, then start. The library declares it to the
// broker, answers the hosts and streams what you send. Move-only; destroying
// it stops it.
class QORVR_EXPORT Daemon {
public:
    explicit Daemon(std::string name);
    ~Daemon();
    Daemon(Daemon&& other) noexcept;
    Daemon& operator=(Daemon&& other) noexcept;
    Daemon(const Daemon&) = delete;
    Daemon& operator=(const Daemon&) = delete;

    // Declares a kind (before start). Its name is at most 63 bytes and does
    // not begin with "LOST"; a bad one makes the kind's sends and start fail
    // with Error::bad_argument. Several kinds may share a name (numbered 1, 2...).
    DaemonKind kind(std::string_view name, KindShape shape);
    // Called on the daemon's thread once per record slot while a host
    // streams, paced at rate_hz; it sends with DaemonKind::send.
    void on_sample(std::function<void()> sample);

    // Starts the loop on a thread of its own and returns once the broker has
    // taken the declaration (or Error::not_declared, the daemon then stopped).
    Result<void> start(DaemonOptions options = {});
    // start(), then blocks the calling thread until stop() (from another
    // thread or a callback).
    Result<void> run(DaemonOptions options = {});
    // Ends a stream with its end marker, undeclares, joins. Any thread.
    void stop();

    const std::string& name() const;
    bool running() const;
    // Whether a host streams now.
    bool streaming() const;
    // Records dropped because the queue was full, since start.
    std::uint64_t dropped() const;
    // The port the daemon listens on (0 before start).
    int port() const;

private:
    std::shared_ptr<detail::DaemonCore> _core;
};

} // namespace qorvr
