// A daemon serving one client: the input is everything the host sends before
// it ends its side. The daemon is the simulated device of qorvr-simdaemon
// (kinds Tracker, Buttons, Counter) on the threaded daemon, fresh for each
// input and served through ServeClient, the steps of its main loop. Its
// stream clock stands still, so every record is known in advance: the bytes
// the daemon writes must be those the protocol gives for the host's tokens.
//
// Input: bit 0 of byte 0 says whether a valid kind enumeration (references
// 1, 2, 3) comes first, so that a stream has kinds to send; the rest is the
// client's bytes.

#include "FuzzSupport.h"
#include "QORSockets.h"
#include "QORVRThreadedDaemon.h"
#include "SimDevice.h"
#include "WireTokens.h"

#include <cmath>
#include <cstdio>
#include <string>

using qorvrtest::WireDouble;
using qorvrtest::WireInt;
using qorvrtest::WireString;

namespace {

class StillClockDaemon : public QORVRThreadedDaemon {
public:
    StillClockDaemon() : _device({SimDevice::kTracker, SimDevice::kButtons, SimDevice::kCounter}) {}

    void EnumerateEvents() override { _device.Enumerate(*GetClientSocket()); }
    void BeginEvents() override
    {
        _device.BeginStream(0.0);
        QORVRThreadedDaemon::BeginEvents();
    }
    int SendEvent() override { return _device.SendNextRecord(*GetClientSocket(), 0.0); }

private:
    SimDevice _device;
};

struct Shape {
    const char* name;
    int integers;
    int booleans;
    int doubles;
};
constexpr Shape kKinds[] = {{"Tracker", 0, 0, 7}, {"Buttons", 0, 2, 0}, {"Counter", 1, 0, 0}};

// Record n of a stream at stream time 0 (kind references 1, 2, 3).
std::string Record(int n)
{
    switch (n % 3) {
    case 0: {
        std::string bytes = WireInt(1);
        for (double value : {1.0, 0.0, 0.0, 0.0, -std::sin(0.0), 0.0, 1.0})
            bytes += WireDouble(value);
        return bytes;
    }
    case 1: return WireInt(2) + WireInt(0) + WireInt(0);
    default: return WireInt(3) + WireInt(n / 3 + 1);
    }
}

std::string ExpectedOutput(const uint8_t* data, size_t size, bool enumerated)
{
    qorvrfuzz::WireModel host{data, size};
    std::string identity = host.Word(128);
    if (host.failed || identity != "ORVIX")
        return "";
    std::string command = host.Word(64);
    if (host.failed)
        return "";
    if (command == "EVENT_ENUM") {
        std::string out = WireString("EVENT");
        for (const Shape& kind : kKinds) {
            out += WireString(kind.name) + WireInt(kind.integers) + WireInt(kind.booleans) + WireInt(kind.doubles);
            host.Int();
            if (host.failed)
                return out;
        }
        return out + WireString("END_EVENT");
    }
    if (command != "START")
        return "";
    if (!enumerated)
        return WireInt(-1); // no reference to send a record with: the end marker
    std::string out;
    for (int n = 0;; ++n) {
        out += Record(n);
        if (host.Word(64) != "OK" || host.failed)
            return out;
    }
}

// One connection of a client that sends those bytes; what the daemon wrote.
std::string Serve(StillClockDaemon& daemon, const uint8_t* data, size_t size, size_t* fed)
{
    qorvrfuzz::Pair pair;
    if (!qorvrfuzz::MakeLocalPair(&pair))
        return "<no pair>";
    *fed = qorvrfuzz::FeedAndEnd(pair.far, data, size);
    qorvrfuzz::Check(daemon.ServeClient(new QORSockets(pair.TakeNear())) == 0, "ServeClient serves");
    return qorvrfuzz::ReadUntilClosed(pair.far);
}

void CheckOutput(const std::string& output, const std::string& expected)
{
    if (output != expected)
        std::fprintf(stderr, "output   %s\nexpected %s\n", qorvrtest::HexBytes(output).c_str(),
                     qorvrtest::HexBytes(expected).c_str());
    qorvrfuzz::Check(output == expected, "the daemon answers as the protocol says");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    qorvrfuzz::PrepareProcess();
    if (size < 1)
        return 0;
    bool enumerated = (data[0] & 1) != 0;
    StillClockDaemon daemon;
    daemon.BeginLoop(); // served as by a running loop, not a stopping one
    size_t fed = 0;
    if (enumerated) {
        const std::string enumeration =
            WireString("ORVIX") + WireString("EVENT_ENUM") + WireInt(1) + WireInt(2) + WireInt(3);
        const auto* bytes = reinterpret_cast<const uint8_t*>(enumeration.data());
        CheckOutput(Serve(daemon, bytes, enumeration.size(), &fed), ExpectedOutput(bytes, enumeration.size(), false));
    }
    std::string output = Serve(daemon, data + 1, size - 1, &fed);
    CheckOutput(output, ExpectedOutput(data + 1, fed, enumerated));
    return 0;
}
