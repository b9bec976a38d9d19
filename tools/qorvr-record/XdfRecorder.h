// Turns a host's events into an XDF recording as they come: one stream per
// kind, samples buffered and written at least once a second, clock offsets
// and boundaries now and then, footers at the end.
#pragma once

#include "XdfWriter.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct RecordedKind {
    std::string device;
    std::string host;
    int port = 0;
    int box = 0; // the device's identifier in the host
    std::string kind;
    int number = 1;
    int integers = 0;
    int booleans = 0;
    int doubles = 0;
};

class XdfRecorder {
public:
    // Seconds between the chunks the recorder writes on its own.
    static constexpr double kFlushPeriod = 0.5;
    static constexpr double kClockOffsetPeriod = 5.0;
    static constexpr double kBoundaryPeriod = 10.0;

    explicit XdfRecorder(xdf::XdfWriter& writer) : _writer(writer) {}

    // Writes the kind's StreamHeader; its stream's identifier (1, 2, ...).
    uint32_t AddKind(const RecordedKind& kind);
    // One event of that stream, stamped in seconds of the host's clock.
    void AddSample(uint32_t stream, double stamp, const int* integers, const int* booleans, const double* doubles);
    // The device's streams end: their samples and footers are written, and
    // later samples of them are ignored.
    void EndDevice(int box);
    // Writes what is due at now (seconds of the same clock as the stamps).
    // False, with the reason, once the file cannot be written.
    bool Tick(double now, std::string* error);
    // Writes every pending sample and every footer, and closes the file.
    bool Finish(double now, std::string* error);

    size_t StreamCount() const { return _streams.size(); }
    uint64_t EventCount() const { return _events; }
    uint64_t FileSize() const { return _writer.Size(); }

private:
    struct Stream {
        RecordedKind kind;
        std::vector<double> stamps;
        std::vector<std::vector<double>> values;
        uint64_t count = 0;
        double first = 0.0;
        double last = 0.0;
        bool ended = false;
    };

    static std::string HeaderXml(const RecordedKind& kind);
    static std::string FooterXml(const Stream& stream);
    void WritePending(uint32_t id, Stream& stream);
    void End(uint32_t id, Stream& stream);

    xdf::XdfWriter& _writer;
    std::map<uint32_t, Stream> _streams;
    uint64_t _events = 0;
    double _nextFlush = -1.0;
    double _nextClockOffset = -1.0;
    double _nextBoundary = -1.0;
};
