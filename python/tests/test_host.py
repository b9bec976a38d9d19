"""The Python host against the real programs: devices, callbacks, polling, asyncio, errors, teardown."""

import asyncio
import os
import selectors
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

    def test_devices_are_listed_with_their_kinds_and_counts(self):
        self.programs.simdaemon("Counting", "0", "counter")
        self.programs.simdaemon("Moving", "0", "tracker,buttons")
        with qorvr.Host(port=self.programs.port) as host:
            devices = {device.name: device for device in host.devices()}
            self.assertEqual({"Counting", "Moving"}, set(devices))
            self.assertEqual(2, len({device.id for device in devices.values()}))
            # (name, number, ints, bools, doubles): the simulated daemon's shapes, none for the host's LOST.
            self.assertEqual([("LOST", 1, 0, 0, 0), ("Tracker", 1, 0, 0, 7), ("Buttons", 1, 0, 2, 0)],
                             [(k.name, k.number, k.ints, k.bools, k.doubles) for k in devices["Moving"].kinds])
            self.assertEqual([("LOST", 0, 0, 0), ("Counter", 1, 0, 0)],
                             [(k.name, k.ints, k.bools, k.doubles) for k in devices["Counting"].kinds])
            self.assertEqual(5, len({k.ref for device in devices.values() for k in device.kinds}))
            self.assertEqual("localhost", devices["Moving"].host)
            self.assertGreater(devices["Moving"].port, 0)
            tracker = host.find("Moving", "Tracker")
            self.assertEqual(("Tracker", 1, devices["Moving"].kinds[1].ref, 7),
                             (tracker.name, tracker.number, tracker.ref, tracker.doubles))
            for device, kind, number in (("Moving", "Wheel", 1), ("Moving", "Tracker", 2), ("Nobody", "Counter", 1)):
                with self.subTest(device=device, kind=kind, number=number), self.assertRaises(qorvr.Error):
                    host.find(device, kind, number)
            with self.assertRaises(qorvr.Error):
                host.on("Nobody", "Counter", lambda events: None)
        with self.assertRaisesRegex(qorvr.Error, "host"):
            host.devices()  # the with block closed it

    def test_rebuild_finds_a_daemon_started_later_and_raises_without_a_broker(self):
        host = qorvr.Host(port=self.programs.port, follow=0)
        self.addCleanup(host.close)
        self.assertEqual([], host.devices())
        self.programs.simdaemon("Later", "0", "buttons")
        host.rebuild()
        self.assertEqual(["Later"], [device.name for device in host.devices()])
        self.programs.broker.kill()
        with self.assertRaises(qorvr.Error):
            host.rebuild()
        self.assertEqual(["Later"], [device.name for device in host.devices()], "the list stays")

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

    def test_doubles_array_is_a_view_over_the_event_or_says_numpy_is_missing(self):
        self.programs.simdaemon("Moving", "0", "tracker")
        host = self.host()
        tracked = []
        subscription = host.on("Moving", "Tracker", tracked.extend)
        self.assertTrue(self.run_until(host, lambda: tracked))
        subscription.remove()
        event = tracked[0]
        if numpy is None:  # this interpreter has no numpy (python3-numpy is for the system's)
            with self.assertRaises(ImportError):
                event.doubles_array()
            return
        array = event.doubles_array()
        self.assertEqual((7,), array.shape)
        self.assertEqual(event.doubles, list(array))
        self.assertIs(array.base, event, "a view over the event's own values, no copy")
        with self.assertRaises(ValueError):
            array[0] = 1.0  # read-only: the event's doubles stay as they came

    def test_several_kinds_reach_one_callback_merged_in_time_order(self):
        self.programs.simdaemon("Counting", "0", "counter")
        self.programs.simdaemon("Moving", "100", "buttons")
        host = self.host()
        counter, buttons = host.find("Counting", "Counter"), host.find("Moving", "Buttons")
        seen = []
        with host.on([("Counting", "Counter"), ("Moving", "Buttons", 1)], callback=seen.extend) as subscription:
            self.assertTrue(self.run_until(host, lambda: sum(e.kind == "Buttons" for e in seen) >= 5))
        self.assertFalse(subscription.active, "removed on leaving the with block")
        self.assertEqual(sorted(e.time for e in seen), [e.time for e in seen])
        for event in seen:
            if event.kind == "Buttons":
                self.assertEqual(("Moving", 1, buttons.ref), (event.device, event.number, event.ref))
                self.assertEqual(([], []), (event.ints, event.doubles))
                self.assertEqual(2, len(event.bools))
                self.assertTrue(all(isinstance(b, bool) for b in event.bools))
            else:
                self.assertEqual(("Counting", "Counter", counter.ref), (event.device, event.kind, event.ref))
                self.assertEqual(1, len(event.ints))
        counters = [e.ints[0] for e in seen if e.kind == "Counter"]
        self.assertEqual(list(range(1, len(counters) + 1)), counters)

    def test_focus_goes_to_the_newest_callback_and_back(self):
        self.programs.simdaemon("Counting", "0", "counter")
        host = self.host()
        older, newer, older_focus = [], [], []
        first = host.on("Counting", "Counter", older.extend, on_focus=older_focus.append)
        self.assertTrue(self.run_until(host, lambda: older))
        second = host.on("Counting", "Counter", newer.extend)
        self.assertEqual([False], older_focus, "told at once that it lost the focus")
        self.assertTrue(self.run_until(host, lambda: newer))
        held = len(older)
        self.assertTrue(self.run_until(host, lambda: len(newer) > 200))
        self.assertEqual(held, len(older), "no events without the focus")
        second.remove()
        self.assertEqual([False, True], older_focus, "removing the newer one gives it back")
        self.assertTrue(self.run_until(host, lambda: len(older) > held + 200))
        first.remove()
        counters = [e.ints[0] for e in older + newer]
        self.assertEqual(len(counters), len(set(counters)), "each event to the one that has the focus only")

        def refuse(has_focus):
            raise RuntimeError("focus refused")

        with host.on("Counting", "Counter", lambda events: None, on_focus=refuse):
            with host.on("Counting", "Counter", lambda events: None):
                with self.assertRaisesRegex(RuntimeError, "focus refused"):
                    host.run(60.0)  # the notice raised inside on(): the next run raises it

    def test_linked_callbacks_have_the_focus_only_together(self):
        self.programs.simdaemon("Counting", "0", "counter")
        self.programs.simdaemon("Moving", "0", "tracker")
        host = self.host()
        counter_focus, tracker_focus = [], []
        counter = host.on("Counting", "Counter", lambda events: None, on_focus=counter_focus.append)
        tracker = host.on("Moving", "Tracker", lambda events: None, on_focus=tracker_focus.append)
        host.link_focus(counter, tracker)
        thief = host.on("Moving", "Tracker", lambda events: None)
        self.assertEqual(([False], [False]), (counter_focus, tracker_focus), "the counter loses it with the tracker")
        thief.remove()
        self.assertEqual(([False, True], [False, True]), (counter_focus, tracker_focus))
        host.unlink_focus(counter, tracker)
        thief = host.on("Moving", "Tracker", lambda events: None)
        self.assertEqual(([False, True], [False, True, False]), (counter_focus, tracker_focus))
        thief.remove()
        with self.assertRaises(ValueError):
            host.link_focus(counter, thief)  # removed already
        counter.remove()
        tracker.remove()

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

    def test_selectors_drive_the_loop_through_the_wake_descriptor(self):
        self.programs.simdaemon("Counting", "200", "counter")
        host = self.host()
        counters = []
        subscription = host.on("Counting", "Counter", lambda events: counters.extend(e.ints[0] for e in events))
        with selectors.DefaultSelector() as selector:
            selector.register(host.fileno(), selectors.EVENT_READ)
            deadline = time.monotonic() + 60.0
            while len(counters) < 50 and time.monotonic() < deadline:
                if selector.select(1.0):
                    host.process_events(0)
        subscription.remove()
        self.assertGreaterEqual(len(counters), 50)
        self.assertEqual(list(range(1, len(counters) + 1)), counters)

    def test_run_without_a_duration_ends_on_stop_from_another_thread(self):
        self.programs.simdaemon("Counting", "100", "counter")
        host = self.host()
        counters = []
        subscription = host.on("Counting", "Counter", counters.extend)
        stopper = threading.Thread(target=lambda: wait_until(lambda: len(counters) >= 20) and host.stop())
        stopper.start()
        host.run()
        stopper.join()
        self.assertGreaterEqual(len(counters), 20)
        subscription.remove()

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
        lost_kind = host.find("Later", "LOST")
        losses = []
        lost = host.on("Later", "LOST", losses.extend)
        later.process.terminate()
        self.assertTrue(self.run_until(host, lambda: len(changes) >= 2 and losses))
        self.assertEqual([("added", "Later"), ("lost", "Later")], changes)
        # The loss report carries the values its kind says: none.
        self.assertEqual((0, 0, 0), (lost_kind.ints, lost_kind.bools, lost_kind.doubles))
        self.assertEqual([([], [], [])], [(e.ints, e.bools, e.doubles) for e in losses])
        lost.remove()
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

    def test_the_host_closed_while_a_thread_polls_its_stream(self):
        self.programs.simdaemon("Counting", "0", "counter")
        host = qorvr.Host(port=self.programs.port)
        polled, closed, last = [], threading.Event(), []

        def poll():
            stream = host.stream("Counting", "Counter")
            while not closed.is_set():
                polled.extend(e.ints[0] for e in stream.poll())
            # What came before the close may still be there; then nothing.
            for _ in range(100):
                last[:] = [e.ints[0] for e in stream.poll()]
                polled.extend(last)
                if not last:
                    break

        poller = threading.Thread(target=poll)
        poller.start()
        self.assertTrue(self.run_until(host, lambda: len(polled) > 100))
        host.close()  # the poller is still polling
        closed.set()
        poller.join()
        self.assertEqual([], last)
        self.assertEqual(sorted(set(polled)), polled)
        with self.assertRaises(qorvr.Error):
            host.run(0.01)


if __name__ == "__main__":
    unittest.main()
