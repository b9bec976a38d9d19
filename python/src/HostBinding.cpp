// qorvr.Host, qorvr.Event, qorvr.Subscription and qorvr.Stream over qorvr::Host.
#include "Bindings.h"

#include <pybind11/functional.h>
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <atomic>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace qorvrpy {
namespace {

// An event copied out of the library's view: Python may keep it.
struct PyEvent {
    double time;
    std::string device, kind;
    int number, ref;
    long id;
    std::vector<int> ints;
    std::vector<bool> bools;
    // doubles_array() gives numpy this vector's own buffer, so nothing may resize or reassign it
    // once the event is in Python's hands. Reading the doubles property builds a new list instead.
    std::vector<double> doubles;
};

// Owns everything it returns, strings and values alike, so the result no longer depends on the
// storage behind the event's views.
PyEvent CopyOf(const qorvr::Event& event)
{
    // The time becomes fractional seconds since its clock's epoch: 1500 ms gives 1.5. The empty
    // braces are the bools, filled below.
    PyEvent copy{std::chrono::duration<double>(event.time().time_since_epoch()).count(),
                 std::string(event.device()),
                 std::string(event.kind()),
                 event.number(),
                 event.ref(),
                 event.id(),
                 {event.ints().begin(), event.ints().end()},
                 {},
                 {event.doubles().begin(), event.doubles().end()}};
    // The library hands booleans over as ints; any nonzero value counts as true, so 0, 1, 2
    // becomes false, true, true.
    for (int value : event.bools())
        copy.bools.push_back(value != 0);
    return copy;
}

// Needs the interpreter lock, as it creates Python objects. An empty span gives an empty list, not
// None.
py::list ListOf(std::span<const qorvr::Event> events)
{
    py::list list;
    for (const qorvr::Event& event : events)
        list.append(py::cast(CopyOf(event)));
    return list;
}

// The kinds a call names: one (device, kind, number) or a list of tuples.
std::vector<std::tuple<std::string, std::string, int>> Selection(py::object device, py::object kind, int number)
{
    std::vector<std::tuple<std::string, std::string, int>> kinds;
    // A given kind selects the single form: ("arm", "pose", 2) yields just that one entry, and
    // device must then be a string.
    if (!kind.is_none()) {
        kinds.emplace_back(device.cast<std::string>(), kind.cast<std::string>(), number);
        return kinds;
    }
    // In the list form the number argument is ignored; each item carries its own, 1 if left out.
    // [("arm", "pose"), ("arm", "grip", 3)] yields numbers 1 and 3.
    for (py::handle item : device) {
        auto tuple = item.cast<py::tuple>();
        kinds.emplace_back(tuple[0].cast<std::string>(), tuple[1].cast<std::string>(),
                           tuple.size() > 2 ? tuple[2].cast<int>() : 1);
    }
    return kinds;
}

// Owns one registration for Python. The wrapper outlives Remove(): the handle is then empty,
// Active() turns false, and Handle() can still be passed to LinkFocus().
class PySubscription {
public:
    explicit PySubscription(qorvr::Subscription subscription) : _subscription(std::move(subscription)) {}
    // Runs with the interpreter lock held. An on_focus callback called from inside it takes the
    // lock again on the same thread, which is allowed.
    void Remove() { _subscription.reset(); }
    bool Active() const { return static_cast<bool>(_subscription); }
    const qorvr::Subscription& Handle() const { return _subscription; }

private:
    qorvr::Subscription _subscription;
};

// Owns a polling stream. Its events reach Python through Poll() alone, so neither the callbacks
// nor the pending exception of PyHost play a part here.
class PyStream {
public:
    explicit PyStream(qorvr::Stream stream) : _stream(std::move(stream)) {}
    py::list Poll()
    {
        // The error is a placeholder: the result has to be declared outside the block that gives
        // up the lock, and poll() replaces it.
        qorvr::Result<std::span<const qorvr::Event>> events = qorvr::Error::no_host;
        {
            py::gil_scoped_release release; // a dispatch on the loop may want the lock meanwhile
            events = _stream.poll();
        }
        // Back under the lock, as both raising and building the list need it. The events are
        // copied out of the library's span here.
        return ListOf(ValueOrRaise(std::move(events)));
    }

private:
    qorvr::Stream _stream;
};

// Holds the library's host and carries exceptions from callbacks back to Python. The loop, turned
// by Run() or ProcessEvents() without the interpreter lock, calls the lambdas made in On() and
// OnDevicesChanged(); these take the lock and go through Call(), which stores a Python exception
// in _pending. RaisePending() throws it once the library has returned, so it does not unwind
// through the library's dispatch. The lambdas keep a pointer to this object, so it has to stay at
// its address while the host lives.
class PyHost {
public:
    PyHost(std::optional<int> port, double followSeconds, const std::string& broker)
    {
        // No port is passed on as 0. The period is cut to whole milliseconds: 0.25 s gives 250,
        // and anything under 1 ms gives 0, the value that means asking only at rebuild().
        const qorvr::HostOptions options{
            .port = port.value_or(0),
            .follow_period = std::chrono::milliseconds(static_cast<long long>(followSeconds * 1000.0)),
            .broker = broker};
        {
            py::gil_scoped_release release; // asks the broker and every daemon
            // Built in place inside the optional, so that construction runs without the lock; its
            // outcome is read from status() once the lock is back.
            _host.emplace(options);
        }
        RaiseOnError(_host->status());
    }

    // Close() runs in the body, before any member is destroyed, so a callback still running while
    // the host ends finds _pending and _stopped alive. After an explicit close() it does nothing.
    ~PyHost() { Close(); }

    // Ends the host: its subscriptions end and the daemons stop streaming.
    // Taken out first, under the lock, so that stop() from another thread
    // sees no host; ended without the lock, as it waits for the streams'
    // threads (a callable it lets go takes the lock for that).
    void Close()
    {
        if (!_host)
            return;
        std::optional<qorvr::Host> closing(std::move(_host));
        // Moving from an optional leaves it engaged with a moved-from value. Without this reset,
        // Host() and Stop() would still take the host as present.
        _host.reset();
        py::gil_scoped_release release;
        // Explicit, because locals are destroyed in reverse order: release would take the lock
        // back first, and the host would then end while holding it.
        closing.reset();
    }

    std::vector<qorvr::Device> Devices() const
    {
        // Host() comes before the lock is released, here and in the methods below, because it
        // raises a Python error when the host is closed. The returned vector is converted to
        // Python objects after the lock is back.
        qorvr::Host& host = Host();
        py::gil_scoped_release release;
        return host.devices();
    }

    void Rebuild()
    {
        qorvr::Host& host = Host();
        qorvr::Result<void> rebuilt;
        {
            py::gil_scoped_release release;
            rebuilt = host.rebuild();
        }
        // A callback's exception goes first: if rebuild() failed as well, its own error is dropped
        // in favour of the pending one.
        RaisePending();
        RaiseOnError(rebuilt);
    }

    // Keeps the interpreter lock throughout, unlike Devices() and Rebuild(). A failed lookup
    // raises instead of returning None.
    qorvr::Kind Find(const std::string& device, const std::string& kind, int number) const
    {
        return ValueOrRaise(Host().find(device, kind, number));
    }

    PySubscription On(py::object device, py::object kind, py::object callback, int number, py::object onFocus,
                      bool waitForDevice)
    {
        // The names stay alive in this local until on() has returned. As kind may be left out but
        // callback may not, Python passes the callback by keyword in the list form: on([("arm",
        // "pose")], callback=f).
        auto kinds = Selection(device, kind, number);
        std::vector<qorvr::KindSelector> selectors;
        for (const auto& [deviceName, kindName, kindNumber] : kinds)
            selectors.push_back({deviceName, kindName, kindNumber});
        qorvr::OnOptions options;
        options.await_device = waitForDevice;
        // With None the option stays unset, so no focus callback reaches the library.
        if (!onFocus.is_none())
            options.on_focus = [this, held = Hold(onFocus)](bool hasFocus) {
                py::gil_scoped_acquire gil; // before the argument is made
                Call(*held, py::bool_(hasFocus));
            };
        // Each dispatch copies its events into a fresh list, so the callback may keep or change
        // it. The lock is taken before the list is built, not just for the call.
        auto events = [this, held = Hold(callback)](std::span<const qorvr::Event> delivered) {
            py::gil_scoped_acquire gil;
            Call(*held, ListOf(delivered));
        };
        // An on_focus that raises inside on() does not make on() fail: Call() stores the
        // exception, and the next rebuild(), run() or process_events() raises it.
        return PySubscription(ValueOrRaise(Host().on(selectors, std::move(events), std::move(options))));
    }

    // The library returns the subscription itself here, not a Result, so there is only a closed
    // host to raise for. The cast copies the change, so Python may keep it.
    PySubscription OnDevicesChanged(py::object callback)
    {
        return PySubscription(Host().on_devices_changed([this, held = Hold(callback)](const qorvr::DeviceChange& change) {
            py::gil_scoped_acquire gil;
            Call(*held, py::cast(change));
        }));
    }

    // One body for link_focus and unlink_focus, told apart by the flag. The subscriptions are only
    // borrowed; both stay owned by their Python objects.
    void LinkFocus(const PySubscription& a, const PySubscription& b, bool link)
    {
        RaiseOnError(link ? Host().link_focus(a.Handle(), b.Handle()) : Host().unlink_focus(a.Handle(), b.Handle()));
    }

    PyStream Stream(const std::string& device, const std::string& kind, int number)
    {
        qorvr::Host& host = Host();
        // A placeholder error, as in PyStream::Poll(), replaced by the library's answer.
        qorvr::Result<qorvr::Stream> stream = qorvr::Error::no_host;
        {
            py::gil_scoped_release release;
            stream = host.stream(device, kind, number);
        }
        return PyStream(ValueOrRaise(std::move(stream)));
    }

    // Turns the loop in short slices so that Ctrl-C (a KeyboardInterrupt) and
    // an exception of a callback end it promptly.
    void Run(std::optional<double> seconds)
    {
        qorvr::Host& host = Host();
        // Clears what an earlier stop() or a raising callback left, so that the host can be run
        // again. It also means that this flag does not remember a stop() made before run().
        _stopped.store(false);
        const auto start = std::chrono::steady_clock::now();
        // Fixed once at the start, so time spent in callbacks counts towards the duration. Without
        // a duration the deadline is the clock's last time point, and the loop ends only by stop()
        // or an exception.
        const auto deadline = seconds ? start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                    std::chrono::duration<double>(*seconds))
                                      : std::chrono::steady_clock::time_point::max();
        while (!_stopped.load()) {
            const auto left = deadline - std::chrono::steady_clock::now();
            // Tested before the turn: a duration of 0 or less serves nothing.
            if (left <= std::chrono::steady_clock::duration::zero())
                break;
            // A run of 0.12 s with no delays takes slices of about 50, 50 and 20 ms.
            const auto slice = std::min<std::chrono::steady_clock::duration>(left, kSlice);
            {
                py::gil_scoped_release release;
                // Rounded up, since a remainder of 0.3 ms cut down to 0 would make the loop spin
                // without waiting until the deadline.
                host.run_for(std::chrono::ceil<std::chrono::milliseconds>(slice));
            }
            // Ahead of the signal check, so a callback's exception wins over a Ctrl-C that arrived
            // in the same slice.
            RaisePending();
            // Python only notes a signal when it arrives; its handler runs here, which needs the
            // lock. Nonzero means the handler raised, and error_already_set picks that exception
            // up.
            if (PyErr_CheckSignals() != 0)
                throw py::error_already_set();
        }
        // Reached without a turn when the duration is 0 or less: an exception stored earlier, say
        // by an on_focus inside on(), is still raised.
        RaisePending();
    }

    int ProcessEvents(double timeoutSeconds)
    {
        qorvr::Host& host = Host();
        int served = 0;
        {
            py::gil_scoped_release release;
            // Cut to whole milliseconds, not rounded up as in Run(): 0.25 s waits at most 250 ms,
            // and 0.0009 s does not wait.
            served = host.process_events(std::chrono::milliseconds(static_cast<long long>(timeoutSeconds * 1000.0)));
        }
        // When a callback raised, its exception replaces the count of served items.
        RaisePending();
        return served;
    }

    // Any thread; nothing once the host is closed.
    void Stop()
    {
        // Both steps count: the flag ends Run() even when the call lands between two slices, while
        // the library's stop() addresses a turn in progress.
        _stopped.store(true);
        // Read under the interpreter lock, which Python callers hold and Call() takes; Close()
        // empties _host under the same lock.
        if (_host)
            _host->stop();
    }

    int Fileno() const { return Host().wake_fd(); }

private:
    // The longest single wait asked of the library, and so about how long an idle loop takes to
    // notice Ctrl-C. A slow callback adds its own time.
    static constexpr std::chrono::milliseconds kSlice{50};

    // A callback that raises stops the loop; run() or process_events()
    // raises its exception once the dispatch has returned.
    template <typename... Arguments>
    void Call(py::object& callable, Arguments&&... arguments)
    {
        // The lambdas hold the lock already, to build their arguments; taking it again on the same
        // thread nests.
        py::gil_scoped_acquire gil;
        // Keeps the first exception only: callbacks still dispatched in the same turn are skipped
        // until RaisePending() has emptied the slot.
        if (_pending)
            return; // the loop is ending on an earlier exception
        try {
            callable(std::forward<Arguments>(arguments)...);
        } catch (py::error_already_set& error) {
            // Catches Python exceptions only; a C++ exception of another type passes through.
            _pending.emplace(std::move(error));
            Stop();
        }
    }

    // Call it with the interpreter lock held and outside any dispatch, as it throws.
    void RaisePending()
    {
        if (!_pending)
            return;
        py::error_already_set error = std::move(*_pending);
        // Emptied before the throw; otherwise the same exception would be raised again by the next
        // call, and Call() would go on skipping callbacks.
        _pending.reset();
        throw error;
    }

    // The one way the other methods reach the host, apart from Close() and Stop(), which accept a
    // closed one. The cast lets const methods such as Devices() call library functions that need a
    // mutable host.
    qorvr::Host& Host() const
    {
        if (!_host)
            Raise(qorvr::Error::no_host);
        return const_cast<qorvr::Host&>(*_host);
    }

    // Empty before the constructor fills it and after Close().
    std::optional<qorvr::Host> _host;
    // Atomic, as stop() may come from any thread while the loop runs.
    std::atomic<bool> _stopped{false};
    // Guarded by the interpreter lock: filled in Call(), emptied in RaisePending().
    std::optional<py::error_already_set> _pending;
};

} // namespace

// Registers the value types before Host, whose methods return them: pybind11 writes a signature
// when a method is defined, and can name only types it knows by then.
void BindHost(py::module_& module)
{
    py::class_<qorvr::Kind>(module, "Kind", R"(A kind of events of a device: name, number, ref and its counts.

ints, bools and doubles are how many values of each one event of the kind
carries, as its daemon declared them (0, 0, 0 for the host's own LOST).)")
        .def_readonly("name", &qorvr::Kind::name)
        .def_readonly("number", &qorvr::Kind::number, "Its number among the kinds of that name (from 1).")
        .def_readonly("ref", &qorvr::Kind::ref, "The host-wide reference of the kind.")
        .def_property_readonly(
            "ints", [](const qorvr::Kind& kind) { return kind.shape.ints; }, "Integers per event.")
        .def_property_readonly(
            "bools", [](const qorvr::Kind& kind) { return kind.shape.bools; }, "Booleans per event.")
        .def_property_readonly(
            "doubles", [](const qorvr::Kind& kind) { return kind.shape.doubles; }, "Doubles per event.")
        .def("__repr__", [](const qorvr::Kind& kind) {
            // Reads like "Kind(pose#1, ref 4, 0 ints, 2 bools, 7 doubles)".
            return "Kind(" + kind.name + "#" + std::to_string(kind.number) + ", ref " + std::to_string(kind.ref) +
                   ", " + std::to_string(kind.shape.ints) + " ints, " + std::to_string(kind.shape.bools) +
                   " bools, " + std::to_string(kind.shape.doubles) + " doubles)";
        });

    py::class_<qorvr::Device>(module, "Device", "A device the broker lists.")
        .def_property_readonly("id", &qorvr::Device::id)
        .def_property_readonly("name", &qorvr::Device::name)
        .def_property_readonly("host", &qorvr::Device::host, "Where its daemon listens ('' when ambiguous).")
        .def_property_readonly("port", &qorvr::Device::port)
        .def_property_readonly("kinds", &qorvr::Device::kinds, "Its kinds, the host's own LOST first.")
        .def("__repr__", [](const qorvr::Device& device) {
            return "Device(" + std::to_string(device.id()) + ", " + device.name() + ")";
        });

    py::class_<qorvr::DeviceChange>(module, "DeviceChange", "A device that came ('added'), went ('lost') or came back ('back').")
        .def_property_readonly("kind",
                               [](const qorvr::DeviceChange& change) {
                                   // Anything that is neither added nor lost reads as "back", so a
                                   // new enum value would need its own branch here.
                                   return change.kind == qorvr::DeviceChange::Kind::added  ? "added"
                                          : change.kind == qorvr::DeviceChange::Kind::lost ? "lost"
                                                                                           : "back";
                               })
        .def_readonly("device_id", &qorvr::DeviceChange::device_id)
        .def_readonly("device", &qorvr::DeviceChange::device)
        .def("__repr__", [](const qorvr::DeviceChange& change) {
            // Shows the kind as the enum's number, not as the word the kind property gives.
            return "DeviceChange(" + change.device + ", " + std::to_string(static_cast<int>(change.kind)) + ")";
        });

    py::class_<PyEvent>(module, "Event", "One event, copied out of the library for Python to keep.")
        .def_readonly("time", &PyEvent::time, "Seconds of the monotonic clock, as qorvr-monitor prints them.")
        .def_readonly("device", &PyEvent::device)
        .def_readonly("kind", &PyEvent::kind)
        .def_readonly("number", &PyEvent::number)
        .def_readonly("ref", &PyEvent::ref)
        .def_readonly("id", &PyEvent::id)
        .def_readonly("ints", &PyEvent::ints)
        .def_readonly("bools", &PyEvent::bools)
        .def_readonly("doubles", &PyEvent::doubles)
        .def(
            "doubles_array",
            [](py::object self) {
                auto& event = self.cast<PyEvent&>();
                // One dimension with a stride of one double: 7 doubles give shape (7,). Passing
                // self as the base makes pybind11 refer to the buffer instead of copying it, and
                // keeps the event alive as long as the array.
                py::array_t<double> view({event.doubles.size()}, {sizeof(double)}, event.doubles.data(), self);
                view.attr("setflags")(py::arg("write") = false); // event.doubles must keep what the library gave
                return view;
            },
            "The doubles as a read-only numpy array over the event's own storage (no copy).")
        .def("__repr__", [](const PyEvent& event) {
            // Names the event without its values, as in "Event(arm/pose#1, id 12)".
            return "Event(" + event.device + "/" + event.kind + "#" + std::to_string(event.number) + ", id " +
                   std::to_string(event.id) + ")";
        });

    // Works in a with statement: leaving the block removes the subscription, and as __exit__
    // returns None, an exception from the block goes on.
    py::class_<PySubscription>(module, "Subscription", "A callback registration; remove() ends it.")
        .def("remove", &PySubscription::Remove, "Unsubscribes (also from inside its own callback).")
        .def_property_readonly("active", &PySubscription::Active)
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__", [](PySubscription& self, py::args) { self.Remove(); });

    py::class_<PyStream>(module, "Stream", "Polling without callbacks, on the thread that made it.")
        .def("poll", &PyStream::Poll, "The events since the previous poll, oldest first.");

    py::class_<PyHost>(module, "Host", R"(The host side: devices, callbacks on the main loop, polling streams.

Make it on the thread that runs its loop. port overrides the broker port
resolved as the programs do (QORDeviceBroker, the services file, 7700);
follow is how often (seconds) the broker is asked again for devices that
came or went, 0 for only at rebuild(); broker is "HOST[:PORT]" of a broker
on another machine ("" for QORVRBroker, else this machine).)")
        .def(py::init<std::optional<int>, double, std::string>(), py::arg("port") = py::none(),
             py::arg("follow") = 1.0, py::arg("broker") = "")
        .def("close", &PyHost::Close, "Ends the host now: subscriptions end, daemons stop streaming.")
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__", [](PyHost& self, py::args) { self.Close(); })
        .def("devices", &PyHost::Devices, "The devices the broker listed at the last build.")
        .def("rebuild", &PyHost::Rebuild, "Asks the broker again; raises qorvr.Error when none answers.")
        .def("find", &PyHost::Find, py::arg("device"), py::arg("kind"), py::arg("number") = 1,
             "The kind, or qorvr.Error when the device or the kind is unknown.")
        .def("on", &PyHost::On, py::arg("device"), py::arg("kind") = py::none(), py::arg("callback"),
             py::arg("number") = 1, py::arg("on_focus") = py::none(), py::arg("wait_for_device") = false,
             R"(Calls callback(events) on the main loop with the new events, oldest first.

device and kind name one kind; or device is a list of (device, kind[, number])
tuples and kind is None. Focus: with several callbacks on a kind, the one
subscribed last has its events; on_focus(has_focus) is told when this one
loses the focus (False) and gets it back (True), also from inside on() and
remove(). wait_for_device subscribes ahead of a device not listed yet. A
callback that raises stops the loop; run() or process_events() raises it.)")
        .def("on_devices_changed", &PyHost::OnDevicesChanged, py::arg("callback"),
             "Calls callback(change) on the loop for each device that came, went or came back.")
        .def(
            "link_focus", [](PyHost& host, const PySubscription& a, const PySubscription& b) { host.LinkFocus(a, b, true); },
            py::arg("a"), py::arg("b"),
            R"(Links two subscriptions' focus: neither has it unless both would.

Their on_focus callbacks hear the changes the link makes; ValueError for a
subscription removed already.)")
        .def(
            "unlink_focus",
            [](PyHost& host, const PySubscription& a, const PySubscription& b) { host.LinkFocus(a, b, false); },
            py::arg("a"), py::arg("b"), "Removes the link that link_focus(a, b) made.")
        .def("stream", &PyHost::Stream, py::arg("device"), py::arg("kind"), py::arg("number") = 1,
             "A polling stream of the kind for the calling thread.")
        .def("run", &PyHost::Run, py::arg("duration") = py::none(),
             "Runs the main loop until stop() or for duration seconds; Ctrl-C raises KeyboardInterrupt.")
        .def("process_events", &PyHost::ProcessEvents, py::arg("timeout") = 0.0,
             "One turn: waits at most timeout seconds, serves what is ready, returns how many items.")
        .def("stop", &PyHost::Stop, "Ends run() after the current turn (any thread).")
        .def("fileno", &PyHost::Fileno, "The main loop's wake descriptor: readable while work is pending.");
}

} // namespace qorvrpy
