// The viewer's state of every device and kind, and its JSON batch.

#include "DeviceBoard.h"

#include "EventLine.h"

namespace {

// Items joined by commas in brackets.
template <typename Items, typename Print>
std::string JsonList(const Items& items, Print print)
{
    // An empty container gives "[]". The print function runs exactly once per item, in order,
    // which matters because printing a kind also empties its samples.
    std::string text = "[";
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            text += ',';
        text += print(items[i]);
    }
    text += ']';
    return text;
}

std::string Integer(int value)
{
    return std::to_string(value);
}

std::string Boolean(int value)
{
    // The page gets 1 for any nonzero value, so a boolean of 5 is written as 1.
    return value ? "1" : "0";
}

std::string Double(double value)
{
    return JsonDouble(value);
}

std::string Time(double seconds)
{
    return JsonDouble(seconds);
}

// [time, ints, bools, doubles]
std::string SampleJson(const DeviceBoard::Sample& sample)
{
    // Appended in turn: "[" + a string makes mingw-w64's GCC 12 warn of a
    // memcpy that overlaps (-Wrestrict, a false alarm of that version).
    std::string json = "[";
    json += Time(sample.time);
    json += ",";
    json += JsonList(sample.integers, Integer);
    json += ",";
    json += JsonList(sample.booleans, Boolean);
    json += ",";
    json += JsonList(sample.doubles, Double);
    json += "]";
    return json;
}

} // namespace

void DeviceBoard::SetDevice(int id, const std::string& name)
{
    // A known id only gets the new name; its kinds and its lost mark stay as they were.
    for (Device& device : _devices)
        if (device.id == id) {
            device.name = name;
            return;
        }
    Device device;
    device.id = id;
    device.name = name;
    _devices.push_back(device);
}

void DeviceBoard::SetKind(int deviceId, int reference, const std::string& kind, int number)
{
    for (Device& device : _devices) {
        if (device.id != deviceId)
            continue;
        // Kinds are kept in one map by reference, across all devices. Listing a known one again
        // updates its name and number but keeps its count, samples and history. An unknown device
        // id changes nothing.
        Kind& entry = _kinds[reference];
        entry.reference = reference;
        entry.name = kind;
        entry.number = number;
        // A reference listed twice would be printed twice, the second time with no samples since
        // the first print clears them.
        for (int known : device.kinds)
            if (known == reference)
                return;
        device.kinds.push_back(reference);
        return;
    }
}

void DeviceBoard::SetLost(const std::string& deviceName, bool lost)
{
    for (Device& device : _devices)
        if (device.name == deviceName)
            device.lost = lost;
}

void DeviceBoard::SetDropped(int reference, long long dropped)
{
    auto kind = _kinds.find(reference);
    if (kind != _kinds.end())
        kind->second.dropped = dropped;
}

void DeviceBoard::Record(int reference, Sample sample)
{
    auto found = _kinds.find(reference);
    if (found == _kinds.end())
        return;
    Kind& kind = found->second;
    ++kind.count;
    // Copied here because the sample itself is moved into the queue further down.
    kind.latest = sample;
    kind.seen = true;
    // At the limit the oldest sample makes room: after 201 events in one batch, numbers 2 to 201
    // remain. The count still includes all 201.
    if (kind.samples.size() == kMaxSamplesPerBatch)
        kind.samples.pop_front();
    kind.samples.push_back(std::move(sample));
}

// Events per second over the last second of batches (0 until a batch
// before this one is known).
double DeviceBoard::Rate(Kind& kind, double now)
{
    // Old entries go while the second one is already a second old, so the front is the latest
    // reading that spans at least a second, once there is one. With batches at 0, 0.5, 1.0 and 1.5
    // s, the entry at 0 is dropped at 1.5; counts of 50 at 0.5 and 150 at 1.5 give 100 per second.
    kind.history.emplace_back(now, kind.count);
    while (kind.history.size() > 2 && now - kind.history[1].first >= 1.0)
        kind.history.pop_front();
    const double span = now - kind.history.front().first;
    // The first batch finds only its own entry and a span of 0; returning here avoids the
    // division.
    if (span <= 0.0)
        return 0.0;
    return static_cast<double>(kind.count - kind.history.front().second) / span;
}

std::string DeviceBoard::KindJson(Kind& kind, double now)
{
    // The samples are put into text before they are cleared. Since Rate also adds to the history,
    // a kind should be printed once per batch.
    const std::string samples = JsonList(kind.samples, SampleJson);
    kind.samples.clear();
    return "{\"ref\":" + std::to_string(kind.reference) + ",\"kind\":" + JsonString(kind.name) +
           ",\"number\":" + std::to_string(kind.number) + ",\"count\":" + std::to_string(kind.count) +
           ",\"dropped\":" + std::to_string(kind.dropped) + ",\"rate\":" + JsonDouble(Rate(kind, now)) +
           ",\"last\":" + (kind.seen ? Time(kind.latest.time) : std::string("null")) +
           ",\"ints\":" + JsonList(kind.latest.integers, Integer) +
           ",\"bools\":" + JsonList(kind.latest.booleans, Boolean) +
           ",\"doubles\":" + JsonList(kind.latest.doubles, Double) + ",\"samples\":" + samples + "}";
}

std::string DeviceBoard::DeviceJson(const Device& device, double now)
{
    // The lookup finds an existing entry, because SetKind fills the map before it adds the
    // reference to a device.
    const std::string kinds = JsonList(device.kinds, [&](int reference) { return KindJson(_kinds[reference], now); });
    return "{\"id\":" + std::to_string(device.id) + ",\"name\":" + JsonString(device.name) +
           ",\"lost\":" + (device.lost ? "true" : "false") + ",\"kinds\":" + kinds + "}";
}

std::string DeviceBoard::TakeBatch(double now)
{
    const std::string devices = JsonList(_devices, [&](const Device& device) { return DeviceJson(device, now); });
    return "{\"now\":" + Time(now) + ",\"devices\":" + devices + "}";
}
