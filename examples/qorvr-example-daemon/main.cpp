// qorvr-example-daemon: the smallest device daemon, to copy for a new driver.
//
// It declares a device named "ExampleDevice" with two kinds of events,
//   "Dial"    1 integer (the step count) and 1 double (the angle in degrees),
//   "Button"  1 boolean (pressed or not),
// and streams them at 60 records per second while a host listens. The
// broker's port comes from the environment variable QORDeviceBroker, else the
// services entry "QORDeviceBroker", else 7700. SIGINT or SIGTERM stops it.

#include "QORVR.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>

class ExampleDaemon : public QORVRThreadedDaemon {
public:
    // The loop thread still calls SendEvent until Stop returns, so a derived
    // daemon stops in its own destructor.
    ~ExampleDaemon() override { Stop(); }

    // "EVENT_ENUM": each kind's name and its numbers of integers, booleans and
    // doubles; the host answers with the reference that tags its records.
    void EnumerateEvents() override
    {
        QORSockets& host = *GetClientSocket();
        host << "EVENT";
        host << "Dial" << 1 << 0 << 1;
        host >> _dialReference;
        host << "Button" << 0 << 1 << 0;
        host >> _buttonReference;
        host << "END_EVENT";
    }

    // One record per call, the kinds in turn: the reference, the integers,
    // the booleans (one int each), the doubles. The host answers "OK" for the
    // next record; anything else ends the stream.
    int SendEvent() override
    {
        QORSockets& host = *GetClientSocket();
        ++_records;
        if (_records % 2 == 1) {
            int steps = static_cast<int>(_records / 2);
            host << _dialReference << steps << steps * 7.5;
        } else {
            host << _buttonReference << static_cast<int>((_records / 60) % 2);
        }
        char answer[32];
        host >> answer;
        return std::strcmp(answer, "OK") == 0 ? 1 : 0;
    }

    // Not needed by a daemon: lets main tell "could not declare" from "runs".
    void MainLoop() override
    {
        QORVRThreadedDaemon::MainLoop();
        _loopOver = 1;
    }
    bool LoopIsOver() const { return _loopOver.load() != 0; }

private:
    int _dialReference = 0;
    int _buttonReference = 0;
    long _records = 0;
    std::atomic<int> _loopOver{0};
};

int main(int argc, char** argv)
{
    if (argc > 1) {
        std::printf("Usage: %s\n"
                    "A device daemon with the kinds \"Dial\" and \"Button\"; see the comment at\n"
                    "the top of examples/qorvr-example-daemon/main.cpp. The broker's port comes\n"
                    "from QORDeviceBroker, else the services file, else 7700.\n",
                    argv[0]);
        return std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0 ? 0 : 2;
    }
    QORApplyDefaultBrokerPort();
    // QORVRTokenFile, when set, names the shared token (the authenticated
    // mode); a file that cannot be used is better said now than met as refusals.
    if (QORSharedToken::GetMode() == QORSharedToken::Mode::Broken) {
        std::fprintf(stderr, "%s: %s\n", argv[0], QORSharedToken::GetError().c_str());
        return 2;
    }

    // Blocked before the daemon's thread starts, so only main takes them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    ExampleDaemon daemon;
    daemon.SetName("ExampleDevice");
    daemon.SetBrokerHost("localhost");
    daemon.SetMaxFrequency(60.0f);
    if (daemon.Start() != 1)
        return 1;

    const timespec poll{0, 200 * 1000 * 1000};
    while (sigtimedwait(&stopSignals, nullptr, &poll) < 0) {
        if (daemon.LoopIsOver()) {
            std::fprintf(stderr, "qorvr-example-daemon: no broker to declare to\n");
            return 1;
        }
    }
    daemon.Stop(); // ends a stream with its end marker and undeclares the daemon
    return 0;
}
