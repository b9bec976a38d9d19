// What an XDF file holds once read: its streams with their descriptions and
// samples, and the format's fixed numbers.
#pragma once

#include "XdfXml.h"

#include <cstdint>
#include <string>
#include <vector>

namespace xdf {

enum ChunkTag : uint16_t {
    kFileHeader = 1,
    kStreamHeader = 2,
    kSamples = 3,
    kClockOffset = 4,
    kBoundary = 5,
    kStreamFooter = 6,
};

// The fixed identifier of a Boundary chunk.
extern const unsigned char kBoundaryUuid[16];

enum class ChannelFormat { Int8, Int16, Int32, Int64, Float32, Double64, String, Unknown };

// "int8" ... "double64", "string"; Unknown for any other text.
ChannelFormat ParseChannelFormat(const std::string& text);
// Bytes per value of a numeric format; 0 for String and Unknown.
size_t ChannelFormatSize(ChannelFormat format);
bool IsIntegerFormat(ChannelFormat format);

struct Sample {
    double stamp = 0.0;
    std::vector<double> values;       // numeric streams
    std::vector<std::string> strings; // string streams
};

struct Stream {
    uint32_t id = 0;
    XmlElement info; // the StreamHeader's <info>
    std::string name;
    std::string type;
    std::string sourceId;
    int channelCount = 0;
    double nominalRate = 0.0;
    ChannelFormat format = ChannelFormat::Unknown;
    // Why the stream cannot be served ("" when it can).
    std::string unusable;
    std::vector<Sample> samples;
    bool hasFooter = false;
};

struct File {
    std::vector<Stream> streams; // in the order of their headers
    // Remarks that do not stop reading (a stream without footer, ...).
    std::vector<std::string> notes;
};

} // namespace xdf
