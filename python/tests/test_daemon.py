"""The Python daemon against the real programs: records on the wire exactly, checked counts, start and stop."""

import json
import os
import sys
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

    def test_a_sample_of_the_wrong_count_raises_and_nothing_malformed_is_sent(self):
        class Faulty(qorvr.Daemon):
            name = "Faulty"
            rate = 1000.0
            samples = 0

            def kinds(self):
                return [("Reading", 1, 0, 2)]

            def sample(self, kind):
                self.samples += 1
                if self.samples % 3 == 0:
                    return (self.samples,), (), (1.0,)  # one double short
                return (self.samples,), (), (1.0, 2.0)

        reported = []
        hook = sys.unraisablehook
        sys.unraisablehook = lambda report: reported.append(report.exc_value)
        self.addCleanup(setattr, sys, "unraisablehook", hook)
        with Faulty():
            with qorvr.Host(port=self.programs.port) as host:
                reading = host.find("Faulty", "Reading")
                self.assertEqual((1, 0, 2), (reading.ints, reading.bools, reading.doubles), "the declared counts")
                received = []
                subscription = host.on("Faulty", "Reading", received.extend)
                self.assertTrue(wait_until(lambda: host.process_events(0.02) is not None and len(received) >= 60))
                subscription.remove()
        self.assertTrue(reported)
        self.assertTrue(all(isinstance(error, ValueError) for error in reported), reported)
        for event in received:
            self.assertNotEqual(0, event.ints[0] % 3)
            self.assertEqual(([], [1.0, 2.0]), (event.bools, event.doubles))
        counters = [event.ints[0] for event in received]
        self.assertEqual([n for n in range(1, counters[-1] + 1) if n % 3], counters, "the stream went on")

    def test_kinds_the_protocol_cannot_carry_and_no_broker_raise(self):
        for kinds in ([("LOSTsomething", 1, 0, 0)], [("Pad", 1, 0, 0), ("Pad", 0, 0, 3)], [("Negative", -1, 0, 0)]):
            daemon = qorvr.Daemon("Bad")
            daemon.kinds = lambda: kinds
            with self.subTest(kinds=kinds), self.assertRaises(ValueError):
                daemon.start()
            self.assertFalse(daemon.running)
        self.programs.broker.kill()
        with self.assertRaises(qorvr.Error):
            qorvr.Daemon("Alone").start()


if __name__ == "__main__":
    unittest.main()
