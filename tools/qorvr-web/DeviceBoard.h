#pragma once

// What the page shows of the devices: each device with its kinds, their
// counts, rates, latest values and the samples since the last batch; and
// the JSON batch that carries it all to the page.

#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

// Main thread only. Every batch is whole (every device and kind, their
// state now) plus the samples that came since the previous batch, so a page
// that skips batches loses plot points, never a device or its state.
class DeviceBoard {
public:
    struct Sample {
        double time = 0.0; // seconds, the event's stamp
        std::vector<int> integers;
        std::vector<int> booleans;
        std::vector<double> doubles;
    };

    // A kind keeps at most this many samples between two batches (the
    // newest): 1000 events/s shown at 5 batches/s or more loses none.
    static constexpr size_t kMaxSamplesPerBatch = 200;

    // Adds the device, or renames it; kinds are added in the order given.
    void SetDevice(int id, const std::string& name);
    void SetKind(int deviceId, int reference, const std::string& kind, int number);
    // Every device of that name is lost (or back).
    void SetLost(const std::string& deviceName, bool lost);
    void SetDropped(int reference, long long dropped);
    // An event of the kind with that reference; unknown references are ignored.
    void Record(int reference, Sample sample);

    // The JSON batch at time now (seconds of the events' clock); the
    // samples it carries are then forgotten.
    std::string TakeBatch(double now);

    bool HasKind(int reference) const { return _kinds.count(reference) > 0; }

private:
    struct Kind {
        int reference = 0;
        std::string name;
        int number = 0;
        long long count = 0;
        long long dropped = 0;
        Sample latest;
        bool seen = false;
        std::deque<Sample> samples;
        std::deque<std::pair<double, long long>> history; // (batch time, count) of the last second
    };
    struct Device {
        int id = 0;
        std::string name;
        bool lost = false;
        std::vector<int> kinds; // references, in listing order
    };

    double Rate(Kind& kind, double now);
    std::string KindJson(Kind& kind, double now);
    std::string DeviceJson(const Device& device, double now);

    std::vector<Device> _devices;
    std::map<int, Kind> _kinds;
};
