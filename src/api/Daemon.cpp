// qorvr::Daemon and qorvr::DaemonKind: the modern daemon's calls, forwarded to its shared core.
#include "DaemonCore.h"

namespace qorvr {
namespace {

// A declared count is never negative here: AddKind refuses such a shape, and the handle of a
// refused kind returns its status before the counts are compared.
bool SameCount(std::size_t given, int declared)
{
    return given == static_cast<std::size_t>(declared);
}

} // namespace

Result<void> DaemonKind::send(Values<int> ints, Values<bool> bools, Values<double> doubles) const
{
    // A kind refused when it was declared gives the same error at each send and never reaches the
    // core.
    if (!_status)
        return _status;
    // The counts must match exactly: a kind of 2 ints, 1 bool and 0 doubles refuses 3 ints. The
    // core's Send does not compare them again.
    if (!SameCount(ints.size(), _shape.ints) || !SameCount(bools.size(), _shape.bools) ||
        !SameCount(doubles.size(), _shape.doubles))
        return Error::wrong_count;
    // The locked pointer keeps the core alive through Send, even if the Daemon is destroyed on
    // another thread meanwhile.
    std::shared_ptr<detail::DaemonCore> core = _core.lock();
    if (!core)
        return Error::not_started;
    return core->Send(_index, ints.span(), bools.span(), doubles.span());
}

Result<void> DaemonKind::status() const
{
    return _status;
}

Daemon::Daemon(std::string name) : _core(std::make_shared<detail::DaemonCore>(std::move(name))) {}

Daemon::~Daemon()
{
    // Stopped here, on the owner's thread, whoever holds the core last.
    if (_core)
        _core->Stop();
}

Daemon::Daemon(Daemon&& other) noexcept = default;

Daemon& Daemon::operator=(Daemon&& other) noexcept
{
    // Without this test a self-assignment would stop the running daemon.
    if (this != &other) {
        // Stopped explicitly, because a send on another thread may still hold the old core and so
        // delay its destructor.
        if (_core)
            _core->Stop();
        _core = std::move(other._core);
    }
    return *this;
}

DaemonKind Daemon::kind(std::string_view name, KindShape shape)
{
    // A moved-from daemon still hands out a handle, but one that fails with not_started.
    if (!_core)
        return DaemonKind({}, -1, std::string(name), shape, Error::not_started);
    return _core->AddKind(_core, name, shape);
}

void Daemon::on_sample(std::function<void()> sample)
{
    // The core ignores this while its driver exists, so the callback has to be set before the
    // start or after a stop.
    if (_core)
        _core->SetSample(std::move(sample));
}

Result<void> Daemon::start(DaemonOptions options)
{
    return _core ? _core->Start(options) : Result<void>(Error::not_started);
}

Result<void> Daemon::run(DaemonOptions options)
{
    return _core ? _core->Run(options) : Result<void>(Error::not_started);
}

void Daemon::stop()
{
    if (_core)
        _core->Stop();
}

const std::string& Daemon::name() const
{
    // The name is returned by reference, so the empty one must outlive the call.
    static const std::string none;
    return _core ? _core->Name() : none;
}

bool Daemon::running() const
{
    return _core && _core->Running();
}

bool Daemon::streaming() const
{
    return _core && _core->Streaming();
}

std::uint64_t Daemon::dropped() const
{
    return _core ? _core->Dropped() : 0;
}

int Daemon::port() const
{
    return _core ? _core->Port() : 0;
}

} // namespace qorvr
