// qorvr-example-daemon-modern: qorvr-example-daemon on the modern API ("ExampleDevice": Dial, Button at 60 Hz; SIGINT stops).
#include <qorvr/qorvr.hpp>

#include <signal.h>

#include <cstdio>

int main()
{
    sigset_t stopSignals; // blocked before the daemon's thread starts, so only main takes them
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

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
    int signal = 0;
    sigwait(&stopSignals, &signal);
    return 0; // the daemon's destructor ends a stream with its end marker and undeclares it
}
