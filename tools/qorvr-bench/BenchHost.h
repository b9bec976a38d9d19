#pragma once

#include "BenchProcess.h"
#include "FrameClock.h"
#include "QORListValQORVRDeviceEvent.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QORApplication;
class QORDeviceManager;
class QORVRDispatcherOnIdle;
class QORVRNotification;

namespace qorvrbench {

// While it lives, new streams are read as it says (QORDaemonConnection's
// ThreadReading, MainLoopReading): threads for roads whose caller polls or
// waits instead of turning the main loop, or each mode in its own column.
class ReadingScope {
public:
    explicit ReadingScope(int reading);
    ~ReadingScope();
    ReadingScope(const ReadingScope&) = delete;
    ReadingScope& operator=(const ReadingScope&) = delete;

private:
    int _previous;
};

// While it lives, new streams ask for the pipelined stream (PSTART) where
// the daemon offers it, read by the loop or by a thread, or never
// (QORDaemonConnection's SetPipelining): the
// classic roads are measured stop-and-wait although the bench's daemons
// offer it.
class PipeliningScope {
public:
    explicit PipeliningScope(bool pipelining);
    ~PipeliningScope();
    PipeliningScope(const PipeliningScope&) = delete;
    PipeliningScope& operator=(const PipeliningScope&) = delete;

private:
    int _previous;
};

// The bench process as a host application: the device manager (which asks
// the run's broker for the daemons listed at that moment), an on-idle
// dispatcher with device callbacks, and the main loop of the application made
// by main. Everything here belongs to the main thread; a BenchHost is made
// once the daemons it is to read have been declared.
class BenchHost {
public:
    // Called on the main thread with the notification of one device callback.
    using Callback = std::function<void(QORVRNotification& events)>;

    BenchHost();
    ~BenchHost();
    BenchHost(const BenchHost&) = delete;
    BenchHost& operator=(const BenchHost&) = delete;

    // False, with the reason, without an application or a device manager.
    bool Ready(std::string* error) const;
    QORDeviceManager* Manager() const { return _manager; }

    // The kind of that name on the device of that name, as a list to follow;
    // empty when the manager knows no such device or kind.
    QORListValQORVRDeviceEvent KindOf(const std::string& device, const char* kind) const;
    // The "Bench" kind of a bench daemon; empty, with the reason, when the
    // host is not ready or its device manager did not learn the kind.
    QORListValQORVRDeviceEvent BenchKindOf(const std::string& device, std::string* error) const;

    // Registers the callback for the kinds on the host's on-idle dispatcher
    // (made at the first call). False, with the reason, when refused.
    bool AddCallback(QORListValQORVRDeviceEvent& kinds, Callback callback, std::string* error);

    // How the main loop waits for work: asleep in ProcessEvents (an
    // event-driven host), never asleep, calling ProcessEvents(0) over and
    // over, or a render loop's ProcessEvents(0) once a frame of 90 or 1000 Hz,
    // asleep between frames (as a loop waiting for vertical sync).
    enum class Waiting { Asleep, Polling, Frames90, Frames1000 };

    // Serves the main loop until done() holds; false when the time ran out.
    bool ServeUntil(const std::function<bool()>& done, int milliseconds, Waiting waiting = Waiting::Asleep);
    // One frame of a render loop: one ProcessEvents(0), then asleep until the next frame.
    void ServeOneFrame(int frameHz);

    // Removes the dispatcher and its callbacks, releases the device manager
    // (its connections end their streams) and serves the delayed
    // destructions. The destructor does it too.
    void Close();

private:
    class Subscriber;

    QORApplication* _application = nullptr;
    QORDeviceManager* _manager = nullptr;
    QORVRDispatcherOnIdle* _dispatcher = nullptr;
    std::vector<Subscriber*> _subscribers; // one reference each
    FrameClock _frames;
};

// Follows one Counter stream (1, 2, 3, ... from the stream's start): every
// value should be one above the one before.
struct CounterSequence {
    long long events = 0;
    long long losses = 0;    // values skipped
    long long disorders = 0; // values not above the newest seen (repeated or late)
    int newest = 0;

    void See(int value)
    {
        ++events;
        if (value > newest + 1)
            losses += value - newest - 1;
        else if (value <= newest)
            ++disorders;
        if (value > newest)
            newest = value;
    }
};

// The first integers of the notification's events, oldest first, in values
// (cleared first); events without an integer are skipped.
void OldestFirstValues(QORVRNotification& events, std::vector<int>* values);

// qorvr-simdaemon programs declaring the Counter kind only, paced at a rate
// (0: back to back), each under its own name; stopped when the group goes.
class SimDaemonGroup {
public:
    SimDaemonGroup() = default;
    ~SimDaemonGroup();
    SimDaemonGroup(const SimDaemonGroup&) = delete;
    SimDaemonGroup& operator=(const SimDaemonGroup&) = delete;

    // Starts one daemon per name and waits until the broker lists them all.
    // False, with the reason, when one did not come up.
    bool Start(const std::vector<std::string>& names, int rateHz, std::string* error);
    // Asks every daemon to stop before waiting for any.
    void Stop();

    const std::vector<std::string>& Names() const { return _names; }

private:
    std::vector<std::string> _names;
    std::vector<std::unique_ptr<BenchProcess>> _daemons;
};

// Names "prefix-1" ... "prefix-count".
std::vector<std::string> NumberedNames(const std::string& prefix, int count);

} // namespace qorvrbench
