"""The qorvr programs of the build (broker, simulated daemons, monitor) as child processes of a test."""

import os
import subprocess
import threading
import time

BIN_DIR = os.environ.get("QORVR_BIN_DIR", "")


def wait_until(condition, timeout=60.0, step=0.005):
    """Polls condition until it holds or the time is up; the last answer."""
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() >= deadline:
            return condition()
        time.sleep(step)
    return True


class Program:
    """A program of the build; its output lines are collected by threads."""

    def __init__(self, name, *arguments, env=None):
        environment = dict(os.environ)
        environment.update(env or {})
        self.process = subprocess.Popen([os.path.join(BIN_DIR, name), *arguments], stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, env=environment, text=True)
        self.lines = {"stdout": [], "stderr": []}
        self._changed = threading.Condition()
        self._readers = [threading.Thread(target=self._read, args=(stream, getattr(self.process, stream)), daemon=True)
                         for stream in ("stdout", "stderr")]
        for reader in self._readers:
            reader.start()

    def _read(self, stream, pipe):
        for line in pipe:
            with self._changed:
                self.lines[stream].append(line.rstrip("\n"))
                self._changed.notify_all()

    def wait_for_line(self, text, stream="stderr", timeout=60.0):
        """The first line of the stream containing text, or None at the deadline."""
        deadline = time.monotonic() + timeout
        with self._changed:
            while True:
                for line in self.lines[stream]:
                    if text in line:
                        return line
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self._changed.wait(left)

    def wait(self, timeout=60.0):
        self.process.wait(timeout)
        for reader in self._readers:
            reader.join(timeout)
        self.process.stdout.close()
        self.process.stderr.close()
        return self.process.returncode

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
        self.wait()

    def stderr(self):
        with self._changed:
            return "\n".join(self.lines["stderr"])


class Programs:
    """A broker on a free port and the programs a test starts; all killed at the end."""

    def __init__(self):
        self.started = []
        self.broker = self.start("qorvr-broker", "--port", "0")
        line = self.broker.wait_for_line("Starting broker. Port number= ")
        if line is None:
            raise RuntimeError("the broker did not start: " + self.broker.stderr())
        self.port = int(line.split("Port number= ")[1].split()[0])
        os.environ["QORDeviceBroker"] = str(self.port)

    def start(self, name, *arguments):
        program = Program(name, *arguments)
        self.started.append(program)
        return program

    def simdaemon(self, name, rate, kinds):
        daemon = self.start("qorvr-simdaemon", "--name", name, "--rate", rate, "--kinds", kinds, "--host", "localhost",
                            "--port", str(self.port))
        if daemon.wait_for_line("Daemon declared to the broker.") is None:
            raise RuntimeError("the daemon did not declare itself: " + daemon.stderr())
        return daemon

    def close(self):
        for program in reversed(self.started):
            program.kill()
