// qorvr._Daemon over qorvr::Daemon; the Python class qorvr.Daemon (qorvr/__init__.py) stands on it.
#include "Bindings.h"

#include <pybind11/stl.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace qorvrpy {
namespace {

// Wraps a qorvr::Daemon for Python, keeping the declared kinds in C++ and handing Python their
// positions as plain ints. Kind() has to come before a Send() that uses its number. Start() and
// Stop() let go of the interpreter lock around the library's calls, because the sample callback
// takes that lock on the daemon's side. Errors are raised only once the lock is held again.
class PyDaemon {
public:
    explicit PyDaemon(std::string name) : _daemon(std::move(name)) {}

    // The loop's thread may wait for the interpreter lock in a sample: stop
    // without holding it.
    ~PyDaemon()
    {
        py::gil_scoped_release release;
        _daemon.stop();
    }

    // Returns the kind's index in _kinds: 0 for the first, 2 for the third. A failed declaration
    // raises before the append, so it uses up no index.
    int Kind(const std::string& name, int ints, int bools, int doubles)
    {
        qorvr::DaemonKind kind = _daemon.kind(name, {.ints = ints, .bools = bools, .doubles = doubles});
        RaiseOnError(kind.status());
        _kinds.push_back(std::move(kind));
        return static_cast<int>(_kinds.size()) - 1;
    }

    // A sample that raises is reported (sys.unraisablehook) and the stream
    // goes on.
    void OnSample(py::object sample)
    {
        _daemon.on_sample([held = Hold(std::move(sample))] {
            py::gil_scoped_acquire gil;
            // The lock taken above outlives this try block, so the handler still holds it while
            // reporting.
            try {
                (*held)();
            } catch (py::error_already_set& error) {
                error.discard_as_unraisable("qorvr.Daemon.sample");
            }
        });
    }

    // True when queued; False when no host streams or the queue was full (counted).
    bool Send(int kind, const std::vector<int>& ints, const std::vector<bool>& bools,
              const std::vector<double>& doubles)
    {
        // The sign is tested before the cast, which would turn -1 into a huge size_t. Python sees
        // an IndexError.
        if (kind < 0 || static_cast<size_t>(kind) >= _kinds.size())
            throw py::index_error("no such kind");
        std::unique_ptr<bool[]> flags(new bool[bools.size()]); // contiguous, unlike vector<bool>
        std::copy(bools.begin(), bools.end(), flags.get());
        qorvr::Result<void> sent =
            _kinds[static_cast<size_t>(kind)].send(ints, std::span<const bool>(flags.get(), bools.size()), doubles);
        // These two errors become False; others, such as a wrong count of values, raise.
        if (!sent && (sent.error() == qorvr::Error::not_streaming || sent.error() == qorvr::Error::queue_full))
            return false;
        RaiseOnError(sent);
        return true;
    }

    void Start(double rate, const std::string& host, size_t queueCapacity, const std::string& advertise)
    {
        // Declared outside the block so that a failure is raised after the lock is back.
        qorvr::Result<void> started;
        {
            py::gil_scoped_release release;
            started = _daemon.start(
                {.rate_hz = rate, .broker_host = host, .queue_capacity = queueCapacity, .advertise_host = advertise});
        }
        RaiseOnError(started);
    }

    void Stop()
    {
        py::gil_scoped_release release;
        _daemon.stop();
    }

    qorvr::Daemon& Daemon() { return _daemon; }

private:
    qorvr::Daemon _daemon;
    // Append-only, so an index given to Python keeps its meaning. Declared after _daemon, so the
    // kinds are destroyed before it.
    std::vector<qorvr::DaemonKind> _kinds;
};

} // namespace

void BindDaemon(py::module_& module)
{
    py::class_<PyDaemon>(module, "_Daemon", "The C++ daemon under qorvr.Daemon.")
        .def(py::init<std::string>())
        .def("kind", &PyDaemon::Kind)
        .def("on_sample", &PyDaemon::OnSample)
        .def("send", &PyDaemon::Send)
        .def("start", &PyDaemon::Start)
        .def("stop", &PyDaemon::Stop)
        .def_property_readonly("running", [](PyDaemon& self) { return self.Daemon().running(); })
        .def_property_readonly("streaming", [](PyDaemon& self) { return self.Daemon().streaming(); })
        .def_property_readonly("dropped", [](PyDaemon& self) { return self.Daemon().dropped(); })
        .def_property_readonly("port", [](PyDaemon& self) { return self.Daemon().port(); });
}

} // namespace qorvrpy
