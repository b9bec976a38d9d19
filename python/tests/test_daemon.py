"""The Python daemon against the real programs: records on the wire exactly, checked counts, start and stop."""

import json
import os
import unittest

import qorvr
from programs import Programs, wait_until


class Sensor(qorvr.Daemon):
    name = "Sensor"
    rate = 500.0

    def __init__(self):
        super().__init__()
        self.samples = 0

    def kinds(self):
        return [("Sample", 1, 1, 2)]

    def sample(self, kind):
        self.samples += 1
        return (self.samples,), (self.samples % 2 == 0,), (self.samples * 0.5, -1e300 / self.samples)


class DaemonTest(unittest.TestCase):
    def setUp(self):
        self.programs = Programs()
        self.addCleanup(self.programs.close)

    def test_records_reach_the_monitor_exactly(self):
        with Sensor():
            monitor = self.programs.start("qorvr-monitor", "--port", str(self.programs.port), "watch", "--json",
                                          "--count", "50", "Sensor/Sample")
            self.assertEqual(0, monitor.wait(60.0), monitor.stderr())
        records = [json.loads(line) for line in monitor.lines["stdout"]]
        self.assertEqual(50, len(records))
        for i, record in enumerate(records, start=1):
            self.assertEqual(("Sensor", "Sample", 1), (record["device"], record["kind"], record["number"]))
            self.assertEqual([i], record["ints"])
            self.assertEqual([1 if i % 2 == 0 else 0], record["bools"])
            self.assertEqual([i * 0.5, -1e300 / i], record["doubles"])
        self.assertIsNotNone(self.programs.broker.wait_for_line("Daemon undeclaration"), "stopped on leaving")

    def test_pushed_records_are_checked_against_the_counts(self):
        daemon = qorvr.Daemon("Pushing")
        daemon.kinds = lambda: [("Pair", 2, 0, 0)]
        with daemon:
            self.assertGreater(daemon.port, 0)
            self.assertFalse(daemon.send("Pair", (1, 2)), "no host streams yet")
            host = qorvr.Host(port=self.programs.port)
            received = []
            subscription = host.on("Pushing", "Pair", lambda events: received.extend(e.ints for e in events))
            self.assertTrue(wait_until(lambda: daemon.streaming))
            with self.assertRaises(ValueError):
                daemon.send("Pair", (1, 2, 3))
            with self.assertRaises(KeyError):
                daemon.send("Triple", (1, 2, 3))
            for i in range(100):
                self.assertTrue(daemon.send("Pair", (i, -i)))
            deadline_ok = wait_until(lambda: host.process_events(0.02) is not None and len(received) >= 100)
            self.assertTrue(deadline_ok, len(received))
            self.assertEqual([[i, -i] for i in range(100)], received)
            subscription.remove()
            host.close()
        self.assertFalse(daemon.running)

    def test_an_advertised_host_is_where_a_host_naming_the_broker_finds_it(self):
        with Sensor() as sensor:
            self.assertEqual("", sensor.advertise)
        with qorvr.Daemon("Advertised", advertise="127.0.0.2"):
            # Process-wide: without a port here, the later tests' brokers still count.
            host = qorvr.Host(broker="127.0.0.1")
            try:
                self.assertEqual([("Advertised", "127.0.0.2")], [(d.name, d.host) for d in host.devices()])
            finally:
                host.close()
            with self.assertRaises(ValueError):
                qorvr.Host(broker="[::1")

    def test_kinds_the_protocol_cannot_carry_and_no_broker_raise(self):
        daemon = qorvr.Daemon("Bad")
        daemon.kinds = lambda: [("LOSTsomething", 1, 0, 0)]
        with self.assertRaises(ValueError):
            daemon.start()
        self.programs.broker.kill()
        with self.assertRaises(qorvr.Error):
            qorvr.Daemon("Alone").start()


if __name__ == "__main__":
    unittest.main()
