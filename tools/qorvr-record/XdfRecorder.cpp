// The recorder of qorvr-record: XML descriptions, buffering and the chunk schedule.
#include "XdfRecorder.h"

#include "XdfXml.h"

#include <cstdio>

namespace {

// Builds the XML of stream headers and footers, and buffers samples between the writes of a timed
// schedule. AddKind writes a header at once and gives the identifier that AddSample needs;
// AddSample only stores. Tick, called regularly with the current time, moves the buffers to the
// writer and adds clock offsets and boundaries when due. EndDevice and Finish both go through End,
// which writes what is pending and then the footer. The ended flag in each stream is what keeps it
// from being written to again.
std::string Element(const std::string& name, const std::string& text)
{
    return "<" + name + ">" + xdf::XmlEscape(text) + "</" + name + ">";
}

std::string Element(const std::string& name, long value)
{
    return Element(name, std::to_string(value));
}

// Seventeen significant digits bring a double back unchanged when read: 0.1 becomes
// 0.10000000000000001. The longest such text, with sign and exponent, is 24 characters, so 40 are
// enough.
std::string ExactText(double value)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// One channel of the desc: its label and what it carries.
std::string Channel(const std::string& label, const char* carries)
{
    return "<channel>" + Element("label", label) + Element("type", carries) + "</channel>";
}

// The order here must match the order in which AddSample pushes values, or labels and data part
// ways. Two integers, one boolean and one double give int0, int1, bool0, double0.
std::string Channels(const RecordedKind& kind)
{
    std::string channels;
    for (int i = 0; i < kind.integers; ++i)
        channels += Channel("int" + std::to_string(i), "integer");
    for (int i = 0; i < kind.booleans; ++i)
        channels += Channel("bool" + std::to_string(i), "boolean");
    for (int i = 0; i < kind.doubles; ++i)
        channels += Channel("double" + std::to_string(i), "double");
    return "<channels>" + channels + "</channels>";
}

} // namespace

std::string XdfRecorder::HeaderXml(const RecordedKind& kind)
{
    // For device arm, kind POSE and number 1 the name is arm/POSE#1. The parts are joined raw and
    // escaped once, by Element.
    const std::string name = kind.device + "/" + kind.kind + "#" + std::to_string(kind.number);
    const std::string sourceId =
        "qorvr:" + kind.device + "@" + kind.host + ":" + std::to_string(kind.port) + "/box" + std::to_string(kind.box);
    const std::string qorvr = "<qorvr>" + Element("device", kind.device) + Element("host", kind.host) +
                              Element("port", kind.port) + Element("kind", kind.kind) +
                              Element("number", kind.number) + Element("integers", kind.integers) +
                              Element("booleans", kind.booleans) + Element("doubles", kind.doubles) + "</qorvr>";
    // A nominal rate of 0 marks a stream of irregular rate in XDF, as events come when they come.
    // The channel count must equal the number of values in each sample.
    return "<info>" + Element("name", name) + Element("type", kind.kind) +
           Element("channel_count", kind.integers + kind.booleans + kind.doubles) +
           Element("nominal_srate", "0") + Element("channel_format", "double64") + Element("source_id", sourceId) +
           "<desc>" + Channels(kind) + qorvr + "</desc></info>";
}

std::string XdfRecorder::FooterXml(const Stream& stream)
{
    return "<info>" + Element("first_timestamp", ExactText(stream.first)) +
           Element("last_timestamp", ExactText(stream.last)) + Element("sample_count", long(stream.count)) +
           "</info>";
}

uint32_t XdfRecorder::AddKind(const RecordedKind& kind)
{
    // The size can serve as a counter because no stream is ever erased, not even an ended one; the
    // first gets 1.
    const uint32_t id = uint32_t(_streams.size() + 1);
    _streams[id].kind = kind;
    _writer.StreamHeader(id, HeaderXml(kind));
    return id;
}

void XdfRecorder::AddSample(uint32_t id, double stamp, const int* integers, const int* booleans,
                            const double* doubles)
{
    const auto found = _streams.find(id);
    // Returns before the counters below, so an ignored sample adds neither to the footer's count
    // nor to EventCount.
    if (found == _streams.end() || found->second.ended)
        return;
    Stream& stream = found->second;
    const RecordedKind& kind = stream.kind;
    std::vector<double> values;
    values.reserve(size_t(kind.integers + kind.booleans + kind.doubles));
    for (int i = 0; i < kind.integers; ++i)
        values.push_back(integers ? integers[i] : 0);
    // Any nonzero boolean becomes 1.0. A null array, here as for the other two, gives zeros, so
    // the sample keeps its full width.
    for (int i = 0; i < kind.booleans; ++i)
        values.push_back(booleans && booleans[i] ? 1.0 : 0.0);
    for (int i = 0; i < kind.doubles; ++i)
        values.push_back(doubles ? doubles[i] : 0.0);
    if (stream.count == 0)
        stream.first = stamp;
    stream.last = stamp;
    ++stream.count;
    ++_events;
    // stamps and values grow and are cleared together: entry i of one belongs to entry i of the
    // other.
    stream.stamps.push_back(stamp);
    stream.values.push_back(std::move(values));
}

void XdfRecorder::WritePending(uint32_t id, Stream& stream)
{
    // Keeps quiet streams, and ended ones, from getting a Samples call with nothing in it.
    if (stream.stamps.empty())
        return;
    _writer.Samples(id, stream.stamps, stream.values);
    stream.stamps.clear();
    stream.values.clear();
}

void XdfRecorder::End(uint32_t id, Stream& stream)
{
    if (stream.ended)
        return;
    // Pending samples go first, because the footer's count and last stamp already include them and
    // nothing of a stream may follow its footer.
    WritePending(id, stream);
    _writer.StreamFooter(id, FooterXml(stream));
    stream.ended = true;
}

void XdfRecorder::EndDevice(int box)
{
    for (auto& [id, stream] : _streams)
        if (stream.kind.box == box)
            End(id, stream);
}

bool XdfRecorder::Tick(double now, std::string* error)
{
    // The first call sets the schedule. At 100.0 it makes a clock offset due at once, a flush at
    // 100.5 and a boundary at 110.0. Negative means not set, so now must not be negative.
    if (_nextFlush < 0.0) {
        _nextFlush = now + kFlushPeriod;
        _nextClockOffset = now;
        _nextBoundary = now + kBoundaryPeriod;
    }
    if (now >= _nextClockOffset) {
        // One clock for every stream: the host stamps them all.
        for (auto& [id, stream] : _streams)
            if (!stream.ended)
                _writer.ClockOffset(id, now, 0.0);
        // Counted from now and not from the missed due time, so a late call leads to one write and
        // not to a burst of overdue ones.
        _nextClockOffset = now + kClockOffsetPeriod;
    }
    if (now < _nextFlush)
        return true;
    for (auto& [id, stream] : _streams)
        WritePending(id, stream);
    // Looked at only when a flush is due, after the samples, so a boundary may come slightly late
    // but follows the data written before it.
    if (now >= _nextBoundary) {
        _writer.Boundary();
        _nextBoundary = now + kBoundaryPeriod;
    }
    _nextFlush = now + kFlushPeriod;
    return _writer.Flush(error);
}

bool XdfRecorder::Finish(double now, std::string* error)
{
    // Gives each open stream a closing offset, so a recording shorter than the offset period has
    // one too. It must come before End, which writes the footers.
    for (auto& [id, stream] : _streams)
        if (!stream.ended)
            _writer.ClockOffset(id, now, 0.0);
    for (auto& [id, stream] : _streams)
        End(id, stream);
    _writer.Boundary();
    return _writer.Close(error);
}
