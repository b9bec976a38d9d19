"""The Python host against the real programs: devices, callbacks, polling, asyncio, errors, teardown."""

import asyncio
import os
import signal
import threading
import time
import unittest

import qorvr
from programs import Programs, wait_until

try:
    import numpy
except ImportError:
    numpy = None


class HostTest(unittest.TestCase):
    def setUp(self):
        self.programs = Programs()
        self.addCleanup(self.programs.close)

    def host(self):
        host = qorvr.Host(port=self.programs.port)
        self.addCleanup(host.close)
        return host

    def run_until(self, host, condition, timeout=60.0):
        deadline = time.monotonic() + timeout
        while not condition() and time.monotonic() < deadline:
            host.run(0.02)
        return condition()

    def test_devices_are_listed_with_their_kinds(self):
        self.programs.simdaemon("Counting", "0", "counter")
        self.programs.simdaemon("Moving", "0", "tracker,buttons")
        host = self.host()
        devices = {device.name: device for device in host.devices()}
        self.assertEqual({"Counting", "Moving"}, set(devices))
        self.assertEqual(["LOST", "Tracker", "Buttons"], [kind.name for kind in devices["Moving"].kinds])
        self.assertEqual("localhost", devices["Moving"].host)
        self.assertGreater(devices["Moving"].port, 0)
        self.assertEqual("Tracker", host.find("Moving", "Tracker").name)
        with self.assertRaises(qorvr.Error):
            host.find("Moving", "Wheel")
        with self.assertRaises(qorvr.Error):
            host.on("Nobody", "Counter", lambda events: None)

    def test_every_counter_of_an_unpaced_daemon_reaches_the_callback_in_order(self):
        self.programs.simdaemon("Counting", "0", "counter")
        self.programs.simdaemon("Moving", "0", "tracker")
        host = self.host()
        counters, times, tracked = [], [], []

        def on_counters(events):
            counters.extend(event.ints[0] for event in events)
            times.extend(event.time for event in events)
            if len(counters) >= 3000:
                host.stop()

        subscription = host.on("Counting", "Counter", on_counters)
        tracker = host.on([("Moving", "Tracker", 1)], callback=tracked.extend)
        host.run(120.0)
        self.assertGreaterEqual(len(counters), 3000)
        self.assertEqual(list(range(1, len(counters) + 1)), counters)
        self.assertEqual(sorted(times), times)
        self.assertLess(abs(time.monotonic() - times[-1]), 60.0, "seconds of the monotonic clock")
        subscription.remove()
        self.assertFalse(subscription.active)
        self.assertTrue(self.run_until(host, lambda: tracked))
        tracker.remove()
        event = tracked[0]
        self.assertEqual(("Moving", "Tracker", 1), (event.device, event.kind, event.number))
        self.assertEqual(7, len(event.doubles))
        if numpy is not None:
            array = event.doubles_array()
            self.assertEqual(event.doubles, list(array))
            self.assertIs(array.base, event, "a view over the event's own values")

    def test_a_stream_is_polled_on_a_thread(self):
        self.programs.simdaemon("Counting", "0", "counter")
        host = self.host()
        polled = []

        def poll():
            stream = host.stream("Counting", "Counter")
            wait_until(lambda: polled.extend(e.ints[0] for e in stream.poll()) or len(polled) >= 2000)

        poller = threading.Thread(target=poll)
        poller.start()
        self.assertTrue(self.run_until(host, lambda: len(polled) >= 2000))
        poller.join()
        self.assertEqual(sorted(set(polled)), polled, "in order (a slow poller may miss some)")

    def test_asyncio_drives_the_loop_through_the_wake_descriptor(self):
        self.programs.simdaemon("Counting", "200", "counter")
        host = self.host()

        async def main():
            loop = asyncio.get_running_loop()
            done = loop.create_future()
            counters = []

            def on_counters(events):
                counters.extend(event.ints[0] for event in events)
                if len(counters) >= 50 and not done.done():
                    done.set_result(counters)

            subscription = host.on("Counting", "Counter", on_counters)
            loop.add_reader(host.fileno(), host.process_events)
            try:
                return await asyncio.wait_for(done, 60.0)
            finally:
                loop.remove_reader(host.fileno())
                subscription.remove()

        counters = asyncio.run(main())
        self.assertEqual(list(range(1, len(counters) + 1)), counters)

    def test_a_callback_that_raises_stops_the_loop_and_run_raises_it(self):
        self.programs.simdaemon("Counting", "0", "counter")
        host = self.host()
        calls = []

        def on_counters(events):
            calls.append(len(events))
            if len(calls) == 3:
                raise ValueError("sensor on fire")

        subscription = host.on("Counting", "Counter", on_counters)
        with self.assertRaisesRegex(ValueError, "sensor on fire"):
            host.run(120.0)
        self.assertEqual(3, len(calls))
        self.assertTrue(self.run_until(host, lambda: len(calls) >= 10), "the dispatch goes on")
        subscription.remove()

    def test_ctrl_c_during_run_raises_keyboard_interrupt(self):
        self.programs.simdaemon("Counting", "100", "counter")
        host = self.host()
        subscription = host.on("Counting", "Counter", lambda events: None)
        timer = threading.Timer(0.2, os.kill, (os.getpid(), signal.SIGINT))
        timer.start()
        started = time.monotonic()
        with self.assertRaises(KeyboardInterrupt):
            host.run(120.0)
        timer.join()
        self.assertLess(time.monotonic() - started, 30.0)
        subscription.remove()

    def test_devices_that_come_and_go_are_told(self):
        host = qorvr.Host(port=self.programs.port, follow=0.05)
        self.addCleanup(host.close)
        changes = []
        watch = host.on_devices_changed(lambda change: changes.append((change.kind, change.device)))
        later = self.programs.simdaemon("Later", "0", "counter")
        self.assertTrue(self.run_until(host, lambda: changes))
        later.process.terminate()
        self.assertTrue(self.run_until(host, lambda: len(changes) >= 2))
        self.assertEqual([("added", "Later"), ("lost", "Later")], changes)
        watch.remove()

    def test_the_host_dropped_while_streaming(self):
        self.programs.simdaemon("Counting", "0", "counter")
        host = qorvr.Host()
        counters = []
        subscription = host.on("Counting", "Counter", lambda events: counters.extend(e.ints[0] for e in events))
        self.assertTrue(self.run_until(host, lambda: len(counters) > 100))
        del host  # the daemon's stream ends with it
        subscription.remove()  # nothing left to remove
        again = self.host()
        restarted = []
        resubscribed = again.on("Counting", "Counter", lambda events: restarted.extend(e.ints[0] for e in events))
        self.assertTrue(self.run_until(again, lambda: len(restarted) > 100))
        self.assertEqual(1, restarted[0], "a new stream")
        resubscribed.remove()


if __name__ == "__main__":
    unittest.main()
