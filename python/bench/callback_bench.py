"""Events per second into a Python callback and latency at 1000 Hz to it, beside qorvr-bench's C++ callback.

    PYTHONPATH=build/release/python QORVR_BIN_DIR=build/release/bin python3 python/bench/callback_bench.py [--seconds S]

Starts a broker and the daemons it needs, measures the Python callback, then
runs qorvr-bench (throughput and latency) for the C++ figures of the same
machine and moment, and prints both.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))

import qorvr  # noqa: E402
from programs import BIN_DIR, Programs, wait_until  # noqa: E402


class StampDaemon(qorvr.Daemon):
    """One kind whose two ints are the monotonic time of the sample: seconds, microseconds."""

    name = "PyBenchStamp"
    rate = 1000.0

    def kinds(self):
        return [("Stamp", 2, 0, 0)]

    def sample(self, kind):
        now = time.clock_gettime_ns(time.CLOCK_MONOTONIC) // 1000
        return (now // 1000000, now % 1000000), (), ()


def throughput(programs, seconds):
    programs.simdaemon("PyBenchCounter", "0", "counter")
    with qorvr.Host(port=programs.port) as host:
        counted = [0]

        def on_events(events):
            counted[0] += len(events)

        subscription = host.on("PyBenchCounter", "Counter", on_events)
        host.run(0.5)  # the stream under way
        start, before = time.monotonic(), counted[0]
        host.run(seconds)
        rate = (counted[0] - before) / (time.monotonic() - start)
        subscription.remove()
    return rate


def latency(programs, seconds):
    daemon = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--stamp-daemon", str(programs.port)])
    try:
        with qorvr.Host(port=programs.port) as host:
            if not wait_until(lambda: host.rebuild() or any(d.name == StampDaemon.name for d in host.devices())):
                raise RuntimeError("the stamp daemon did not come")
            delays = []

            def on_events(events):
                now = time.clock_gettime_ns(time.CLOCK_MONOTONIC) // 1000
                delays.extend(now - (e.ints[0] * 1000000 + e.ints[1]) for e in events)

            subscription = host.on(StampDaemon.name, "Stamp", on_events)
            host.run(seconds)
            subscription.remove()
    finally:
        daemon.terminate()
        daemon.wait(30)
    delays = delays[len(delays) // 10:]  # without the start of the stream
    quantiles = statistics.quantiles(delays, n=100)
    return {"samples": len(delays), "p50_us": quantiles[49], "p99_us": quantiles[98]}


def cpp_figures(quick):
    arguments = [os.path.join(BIN_DIR, "qorvr-bench"), "--json", "--scenario", "throughput", "--scenario", "latency"]
    if quick:
        arguments.append("--quick")
    report = json.loads(subprocess.run(arguments, capture_output=True, text=True, check=True).stdout)
    scenarios = report["scenarios"]
    return {"callback_records_per_second": scenarios["throughput"]["int_1"]["callback_records_per_second"],
            "latency_callback": scenarios["latency"]["callback"], "load_average": report.get("load_average")}


def run_stamp_daemon(port):
    os.environ["QORDeviceBroker"] = port
    with StampDaemon():
        while True:
            time.sleep(3600)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=float, default=5.0)
    parser.add_argument("--quick", action="store_true", help="qorvr-bench --quick for the C++ figures")
    parser.add_argument("--stamp-daemon", help=argparse.SUPPRESS)
    options = parser.parse_args()
    if options.stamp_daemon:
        run_stamp_daemon(options.stamp_daemon)
        return
    programs = Programs()
    try:
        python = {"callback_records_per_second": throughput(programs, options.seconds),
                  "latency_callback": latency(programs, options.seconds)}
    finally:
        programs.close()
    print(json.dumps({"python": python, "cpp": cpp_figures(options.quick)}, indent=2))


if __name__ == "__main__":
    main()
