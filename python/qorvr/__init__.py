"""qorvr: input-device events for Python host applications and device daemons.

Host side::

    import qorvr
    with qorvr.Host() as host:
        sub = host.on("SimDevice", "Counter", lambda events: print(events))
        host.run(5.0)

Daemon side::

    class Sensor(qorvr.Daemon):
        name = "MySensor"
        rate = 100.0
        def kinds(self):
            return [("Temperature", 0, 0, 1)]
        def sample(self, kind):
            return (), (), (read_sensor(),)

    with Sensor():
        ...

The module stands on the library's modern C++ API (qorvr/qorvr.hpp); see
docs/python.md.
"""

import itertools
import weakref

from ._qorvr import Device, DeviceChange, Error, Event, Host, Kind, Stream, Subscription, _Daemon

__all__ = ["Daemon", "Device", "DeviceChange", "Error", "Event", "Host", "Kind", "Stream", "Subscription"]


class Daemon:
    """A device daemon: subclass it, give kinds() and sample(kind), or call send().

    Class attributes (or constructor arguments) set the daemon's name, its
    record rate in records per second (0: back to back), the broker's host,
    the host it declares (advertise: "" for the host name when the broker is
    on this machine, else the address of the connection to the broker) and
    the size of the queue of records sent from other threads.

    sample(kind) is called on the daemon's thread once per record slot while
    a host streams, for the kinds in turn; it returns (ints, bools, doubles)
    for that kind, or None to send nothing. A daemon that pushes instead
    calls send() from any thread while a host streams. Records are checked
    against the declared counts: a wrong count raises ValueError and nothing
    malformed reaches the wire.
    """

    name = "PythonDevice"
    rate = 0.0
    host = "localhost"
    advertise = ""
    queue_capacity = 1024

    def __init__(self, name=None, rate=None, host=None, advertise=None):
        if name is not None:
            self.name = name
        if rate is not None:
            self.rate = rate
        if host is not None:
            self.host = host
        if advertise is not None:
            self.advertise = advertise
        self._core = None
        self._kinds = {}

    def kinds(self):
        """The kinds: a list of (name, ints, bools, doubles) tuples."""
        return []

    def sample(self, kind):
        """One record of the kind: (ints, bools, doubles), or None."""
        raise NotImplementedError

    def start(self):
        """Declares the daemon to the broker and serves hosts on a thread of its own.

        Raises qorvr.Error when the broker does not take the declaration,
        ValueError for a kind the protocol cannot carry or a name given
        twice (send and sample name a kind by its name alone).
        """
        if self._core is not None:
            raise Error("the daemon runs already")
        core = _Daemon(self.name)
        kinds = {}
        names = []
        for name, ints, bools, doubles in self.kinds():
            if name in kinds:
                raise ValueError(f"the kind {name!r} is declared twice")
            kinds[name] = core.kind(name, ints, bools, doubles)
            names.append(name)
        if type(self).sample is not Daemon.sample and names:
            core.on_sample(_Sampler(self, names))
        # Samples may come as soon as the broker has the declaration.
        self._core, self._kinds = core, kinds
        try:
            core.start(float(self.rate), self.host, int(self.queue_capacity), str(self.advertise))
        except BaseException:
            self._core, self._kinds = None, {}
            raise
        return self

    def send(self, kind, ints=(), bools=(), doubles=()):
        """Queues one record of the kind (its name): True when queued.

        False when no host streams or the queue is full (counted in
        dropped); ValueError when the counts differ from the kind's.
        """
        if self._core is None:
            raise Error("the daemon is not running")
        if kind not in self._kinds:
            raise KeyError(kind)
        return self._core.send(self._kinds[kind], list(ints), list(bools), list(doubles))

    def stop(self):
        """Ends a stream with its end marker, undeclares the daemon, joins its thread."""
        core = self._core
        if core is not None:
            # Cleared once the thread is joined: a sample still running
            # meanwhile sends to the stopping daemon, not to none.
            core.stop()
            self._core = None

    @property
    def running(self):
        return self._core is not None and self._core.running

    @property
    def streaming(self):
        """Whether a host streams now."""
        return self._core is not None and self._core.streaming

    @property
    def dropped(self):
        """Records dropped because the queue was full."""
        return self._core.dropped if self._core is not None else 0

    @property
    def port(self):
        """The port the daemon listens on (0 before start)."""
        return self._core.port if self._core is not None else 0

    def __enter__(self):
        if self._core is None:
            self.start()
        return self

    def __exit__(self, *exc):
        self.stop()


class _Sampler:
    """Calls the daemon's sample for its kinds in turn; holds the daemon weakly."""

    def __init__(self, daemon, names):
        self._daemon = weakref.ref(daemon)
        self._names = itertools.cycle(names)

    def __call__(self):
        daemon = self._daemon()
        if daemon is None:
            return
        kind = next(self._names)
        values = daemon.sample(kind)
        if values is not None:
            daemon.send(kind, *values)
