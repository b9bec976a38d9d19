// qorvr-example-daemon-modern: qorvr-example-daemon on the modern API ("ExampleDevice": Dial, Button at 60 Hz; SIGINT stops).
#include <qorvr/qorvr.hpp>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

std::atomic<bool> stopRequested{false}; // lock-free: a signal handler may set it (on Windows, from a thread of its own)

void RequestStop(int)
{
    stopRequested = true;
}

int main()
{
    std::signal(SIGINT, RequestStop); // Ctrl+C
    std::signal(SIGTERM, RequestStop);
#ifdef SIGBREAK
    std::signal(SIGBREAK, RequestStop); // Ctrl+Break, on Windows
#endif

    qorvr::Daemon daemon{"ExampleDevice"};
    auto dial = daemon.kind("Dial", {.ints = 1, .doubles = 1});
    auto button = daemon.kind("Button", {.bools = 1});
    long records = 0;
    daemon.on_sample([&] { // one record per call, the kinds in turn
        const int steps = static_cast<int>(++records / 2);
        (void)(records % 2 == 1 ? dial.send({steps}, {}, {steps * 7.5}) : button.send({}, {records / 60 % 2 == 1}, {}));
    });
    if (auto started = daemon.start({.rate_hz = 60}); !started) {
        std::fprintf(stderr, "qorvr-example-daemon-modern: %s\n", qorvr::message(started.error()).data());
        return 1;
    }
    while (!stopRequested) // looked at five times a second
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return 0; // the daemon's destructor ends a stream with its end marker and undeclares it
}
