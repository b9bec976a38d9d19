// Building what qorvr-replay serves from an XDF file or from JSON lines.
#include "ReplayPlan.h"

#include "JsonValue.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>

namespace {

constexpr size_t kMaxNameLength = 63; // what the receivers' buffers take whole

// Length is counted in bytes. A name of 63 bytes passes whole; one of 70 keeps its first 63.
// Callers cut before they compare names, so two names that differ only after that point count as
// the same.
std::string Cut(const std::string& name)
{
    return name.size() > kMaxNameLength ? name.substr(0, kMaxNameLength) : name;
}

// Gives fallback when the parent or the child text is missing, when anything follows the digits
// ("12x"), and for values outside 0 to 65536. A number too long for strtol comes back as the
// largest or smallest long and fails the range test too. The upper bound also keeps the sum of
// three counts in RecordedShape well inside an int.
int IntegerChild(const xdf::XmlElement* parent, const char* name, int fallback)
{
    if (!parent)
        return fallback;
    const std::string text = parent->ChildText(name);
    char* stop = nullptr;
    const long value = std::strtol(text.c_str(), &stop, 10);
    return text.empty() || *stop != 0 || value < 0 || value > 65536 ? fallback : int(value);
}

// Finds the device of that name, or adds it.
size_t DeviceIndex(ReplayPlan* plan, const std::string& name)
{
    // Devices are only ever appended while a plan is built, so an index handed out here stays
    // valid and can be stored in the records. A reference into the vector would not survive the
    // next push_back.
    for (size_t i = 0; i < plan->devices.size(); ++i)
        if (plan->devices[i].name == name)
            return i;
    plan->devices.push_back(ReplayDevice{name, {}});
    return plan->devices.size() - 1;
}

// Adds a kind to the device; its number follows the kinds of that name.
size_t AddKind(ReplayDevice* device, ReplayKind kind)
{
    // The kind is a copy, and whatever number it came with is overwritten: the first "Tracker" of
    // a device gets 1, the second gets 2. The name must already be cut, or kinds that end up with
    // equal names would be counted apart.
    kind.number = 1 + int(std::count_if(device->kinds.begin(), device->kinds.end(),
                                        [&](const ReplayKind& k) { return k.name == kind.name; }));
    device->kinds.push_back(kind);
    return device->kinds.size() - 1;
}

// A stream of qorvr-record: its desc says device, kind and counts exactly.
bool RecordedShape(const xdf::Stream& stream, std::string* device, ReplayKind* kind)
{
    const xdf::XmlElement* desc = stream.info.Child("desc");
    const xdf::XmlElement* qorvr = desc ? desc->Child("qorvr") : nullptr;
    if (!qorvr || stream.format != xdf::ChannelFormat::Double64)
        return false;
    kind->name = qorvr->ChildText("kind");
    // The fallback of -1 marks a count that is missing or malformed, so that the test below
    // rejects it; 0 would pass as a real count.
    kind->integers = IntegerChild(qorvr, "integers", -1);
    kind->booleans = IntegerChild(qorvr, "booleans", -1);
    kind->doubles = IntegerChild(qorvr, "doubles", -1);
    *device = qorvr->ChildText("device");
    // The three counts must use up the channels exactly, since AddRecords splits a sample by them:
    // 1 integer, 2 booleans and 7 doubles need a stream of 10 channels. When this gives false,
    // kind and device may be half filled, and PlanFromXdf overwrites both.
    return !kind->name.empty() && !device->empty() && kind->integers >= 0 && kind->booleans >= 0 &&
           kind->doubles >= 0 && kind->integers + kind->booleans + kind->doubles == stream.channelCount;
}

// Any other program's stream: integers for integer formats, doubles else,
// one integer (the marker's index) for strings.
ReplayKind ForeignShape(const xdf::Stream& stream)
{
    // Counts not set here stay 0. A stream of 8 floating-point channels becomes 8 doubles, while a
    // string stream gets one integer however many channels it has.
    ReplayKind kind;
    kind.name = stream.type.empty() ? "Data" : stream.type;
    if (stream.format == xdf::ChannelFormat::String)
        kind.integers = 1;
    else if (xdf::IsIntegerFormat(stream.format))
        kind.integers = stream.channelCount;
    else
        kind.doubles = stream.channelCount;
    return kind;
}

// NaN needs its own answer because std::clamp hands it through and converting it to int is
// undefined. Values beyond the int range stick to its ends, so 3e9 becomes 2147483647, and a
// fraction is dropped toward zero.
int ClampToInt(double value)
{
    if (std::isnan(value))
        return 0;
    return int(std::clamp(value, -2147483648.0, 2147483647.0));
}

// Numbers the distinct markers of one stream by first appearance: "go", "stop", "go" give 0, 1, 0.
// The map finds the number of a text, the vector finds the text of a number, and both grow
// together in IndexOf.
class MarkerTable {
public:
    int IndexOf(const std::string& marker)
    {
        const auto found = _index.find(marker);
        if (found != _index.end())
            return found->second;
        const int index = int(_markers.size());
        _index[marker] = index;
        _markers.push_back(marker);
        return index;
    }
    void Describe(const std::string& stream, std::vector<std::string>* messages) const
    {
        for (size_t i = 0; i < _markers.size(); ++i)
            messages->push_back("marker " + std::to_string(i) + " of " + stream + ": " + _markers[i]);
    }

private:
    std::map<std::string, int> _index;
    std::vector<std::string> _markers;
};

// Appends one record per sample, with the raw time stamp in offset until SortByTime makes it
// relative. Channels are consumed in the order integers, booleans, doubles: with counts 1, 2, 3
// these are values[0], values[1..2] and values[3..5].
void AddRecords(const xdf::Stream& stream, size_t device, size_t kindIndex, const ReplayKind& kind,
                ReplayPlan* plan)
{
    MarkerTable markers;
    for (const xdf::Sample& sample : stream.samples) {
        ReplayRecord record{device, kindIndex, sample.stamp, {}, {}, {}};
        if (stream.format == xdf::ChannelFormat::String) {
            // Only the first string of a sample counts; a sample without strings is numbered as
            // the empty marker.
            record.integers.push_back(markers.IndexOf(sample.strings.empty() ? "" : sample.strings[0]));
        } else {
            size_t at = 0;
            for (int i = 0; i < kind.integers; ++i)
                record.integers.push_back(ClampToInt(sample.values[at++]));
            for (int i = 0; i < kind.booleans; ++i)
                record.booleans.push_back(sample.values[at++] != 0.0 ? 1 : 0);
            for (int i = 0; i < kind.doubles; ++i)
                record.doubles.push_back(sample.values[at++]);
        }
        plan->records.push_back(std::move(record));
    }
    // For streams that are not strings the table is empty and adds no message.
    markers.Describe(stream.name.empty() ? "stream " + std::to_string(stream.id) : stream.name, &plan->messages);
}

// Records in time order, those of one stamp in the order they were read;
// offsets from the first one.
void SortByTime(ReplayPlan* plan)
{
    // Streams are appended one after another, so this sort is what interleaves the devices. It
    // must be stable to keep the reading order among equal stamps.
    std::stable_sort(plan->records.begin(), plan->records.end(),
                     [](const ReplayRecord& a, const ReplayRecord& b) { return a.offset < b.offset; });
    if (plan->records.empty())
        return;
    // Copied before the loop, because the loop turns the front record's own offset into 0. Stamps
    // 100.5 and 101.0 become 0 and 0.5.
    const double first = plan->records.front().offset;
    for (ReplayRecord& record : plan->records)
        record.offset -= first;
}

} // namespace

ReplayPlan PlanFromXdf(const xdf::File& file, const std::string& namePrefix)
{
    ReplayPlan plan;
    std::map<std::string, std::string> deviceOfSource;
    for (const xdf::Stream& stream : file.streams) {
        const std::string label = stream.name.empty() ? "stream " + std::to_string(stream.id) : stream.name;
        if (!stream.unusable.empty()) {
            plan.messages.push_back("skipped " + label + ": " + stream.unusable);
            continue;
        }
        std::string deviceName;
        ReplayKind kind;
        if (!RecordedShape(stream, &deviceName, &kind)) {
            kind = ForeignShape(stream);
            deviceName = stream.name.empty() ? "Stream" + std::to_string(stream.id) : stream.name;
            if (!stream.sourceId.empty()) {
                // emplace leaves an existing entry alone and returns it, so the first stream of a
                // source decides the device: "Hand" and then "Grip" with one source_id both land
                // on "Hand".
                const auto known = deviceOfSource.emplace(stream.sourceId, deviceName).first;
                deviceName = known->second;
            }
        }
        kind.name = Cut(kind.name);
        // Tested before DeviceIndex, so that a skipped stream does not leave a device without
        // kinds in the plan.
        if (kind.name.rfind("LOST", 0) == 0) {
            plan.messages.push_back("skipped " + label + ": a kind whose name begins with LOST stands for a lost device");
            continue;
        }
        // The prefix is added before the cut and therefore counts toward the length limit.
        const size_t device = DeviceIndex(&plan, Cut(namePrefix + deviceName));
        const size_t kindIndex = AddKind(&plan.devices[device], kind);
        if (stream.samples.empty())
            plan.messages.push_back(label + " is empty: its kind is served and sends nothing");
        // Passing a reference into the plan works here because AddRecords touches only its records
        // and messages, never its devices.
        AddRecords(stream, device, kindIndex, plan.devices[device].kinds[kindIndex], &plan);
    }
    SortByTime(&plan);
    return plan;
}

bool LooksLikeJsonLines(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t\r\n");
    return first != std::string::npos && text[first] == '{';
}

namespace {

// Appends to out, which must come in empty. A missing value or one that is no array fails, while
// an empty array succeeds with nothing added; 2.0 is accepted and 2.5 is not. Items before a bad
// one stay in out.
bool IntArray(const qorvrjson::JsonValue* value, std::vector<int>* out)
{
    if (!value || value->type != qorvrjson::JsonValue::Type::Array)
        return false;
    for (const qorvrjson::JsonValue& item : value->items) {
        if (!item.IsNumber() || item.number != std::floor(item.number) || std::fabs(item.number) > 2147483648.0)
            return false;
        out->push_back(int(item.number));
    }
    return true;
}

bool DoubleArray(const qorvrjson::JsonValue* value, std::vector<double>* out)
{
    if (!value || value->type != qorvrjson::JsonValue::Type::Array)
        return false;
    for (const qorvrjson::JsonValue& item : value->items) {
        if (!item.IsNumber() && !item.IsNull())
            return false;
        // JSON has no notation for NaN, so null stands for it.
        out->push_back(item.IsNull() ? std::nan("") : item.number);
    }
    return true;
}

std::string Text(const qorvrjson::JsonValue* value)
{
    return value && value->type == qorvrjson::JsonValue::Type::String ? value->text : std::string();
}

} // namespace

bool PlanFromJsonLines(const std::string& text, const std::string& namePrefix, ReplayPlan* plan, std::string* error)
{
    *plan = ReplayPlan{};
    // From device index, full kind name and recorded number to the kind's index in its device. The
    // number in the key keeps two kinds of one name apart.
    std::map<std::pair<size_t, std::pair<std::string, int>>, size_t> kindOf;
    std::istringstream lines(text);
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        // Blank lines are skipped but still counted, so the number in an error is the line's place
        // in the text.
        if (line.find_first_not_of(" \t\r") == std::string::npos)
            continue;
        const std::optional<qorvrjson::JsonValue> value = qorvrjson::ParseJson(line);
        ReplayRecord record;
        const qorvrjson::JsonValue* time = value ? value->Find("time") : nullptr;
        const qorvrjson::JsonValue* kindNumber = value ? value->Find("number") : nullptr;
        const std::string device = value ? Text(value->Find("device")) : "";
        const std::string kindName = value ? Text(value->Find("kind")) : "";
        // Order matters: the pointers are tested before they are used, and the array calls at the
        // end also fill the record.
        if (!value || !value->IsObject() || !time || !time->IsNumber() || device.empty() || kindName.empty() ||
            !kindNumber || !kindNumber->IsNumber() || !IntArray(value->Find("ints"), &record.integers) ||
            !IntArray(value->Find("bools"), &record.booleans) ||
            !DoubleArray(value->Find("doubles"), &record.doubles)) {
            *error = "line " + std::to_string(number) +
                     " is not an event of qorvr-monitor watch --json (time, device, kind, number, ints, bools, "
                     "doubles)";
            return false;
        }
        if (kindName.rfind("LOST", 0) == 0)
            continue; // the host's own report of a lost device, not a record
        record.device = DeviceIndex(plan, Cut(namePrefix + device));
        const auto key = std::make_pair(record.device, std::make_pair(kindName, int(kindNumber->number)));
        auto known = kindOf.find(key);
        // The first event of a kind fixes its counts, and later events are held to them below. The
        // 1 given as its number is replaced by AddKind.
        if (known == kindOf.end()) {
            ReplayDevice& owner = plan->devices[record.device];
            ReplayKind kind{Cut(kindName), 1, int(record.integers.size()), int(record.booleans.size()),
                            int(record.doubles.size())};
            known = kindOf.emplace(key, AddKind(&owner, kind)).first;
        }
        record.kind = known->second;
        const ReplayKind& kind = plan->devices[record.device].kinds[record.kind];
        if (int(record.integers.size()) != kind.integers || int(record.booleans.size()) != kind.booleans ||
            int(record.doubles.size()) != kind.doubles) {
            *error = "line " + std::to_string(number) + " has other counts than the earlier events of " + device +
                     "/" + kindName;
            return false;
        }
        for (int& boolean : record.booleans)
            boolean = boolean != 0 ? 1 : 0;
        record.offset = time->number;
        plan->records.push_back(std::move(record));
    }
    SortByTime(plan);
    return true;
}
