// The XDF reader: chunk by chunk, every length checked against what is left.
#include "XdfReader.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

namespace xdf {

const unsigned char kBoundaryUuid[16] = {0x43, 0xA5, 0x46, 0xDC, 0xCB, 0xF5, 0x41, 0x0F,
                                         0xB3, 0x0E, 0xD5, 0x46, 0x73, 0x83, 0xCB, 0xE4};

// The match is exact, case included; Describe trims the text first.
ChannelFormat ParseChannelFormat(const std::string& text)
{
    static const std::map<std::string, ChannelFormat> kFormats = {
        {"int8", ChannelFormat::Int8},       {"int16", ChannelFormat::Int16},
        {"int32", ChannelFormat::Int32},     {"int64", ChannelFormat::Int64},
        {"float32", ChannelFormat::Float32}, {"double64", ChannelFormat::Double64},
        {"string", ChannelFormat::String}};
    const auto found = kFormats.find(text);
    return found == kFormats.end() ? ChannelFormat::Unknown : found->second;
}

size_t ChannelFormatSize(ChannelFormat format)
{
    switch (format) {
    case ChannelFormat::Int8: return 1;
    case ChannelFormat::Int16: return 2;
    case ChannelFormat::Int32: return 4;
    case ChannelFormat::Float32: return 4;
    case ChannelFormat::Int64: return 8;
    case ChannelFormat::Double64: return 8;
    default: return 0;
    }
}

bool IsIntegerFormat(ChannelFormat format)
{
    return format == ChannelFormat::Int8 || format == ChannelFormat::Int16 || format == ChannelFormat::Int32 ||
           format == ChannelFormat::Int64;
}

bool LooksLikeXdf(const std::string& bytes)
{
    // compare stops at the end of a shorter text, so fewer than four bytes are simply unequal.
    return bytes.compare(0, 4, "XDF:") == 0;
}

namespace {

// The most channels a stream may have: a kind carries at most 65536 values.
constexpr int kMaxChannels = 65536;

std::string Trimmed(const std::string& text)
{
    const size_t begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos)
        return {};
    const size_t end = text.find_last_not_of(" \t\r\n");
    return text.substr(begin, end - begin + 1);
}

// A cursor over one chunk's content (or the whole file): every read checks
// what is left and fails instead of reading past it.
class Cursor {
public:
    // Needs begin <= end <= bytes.size(), or Left would wrap around. The bytes are referenced, not
    // copied.
    Cursor(const std::string& bytes, size_t begin, size_t end) : _bytes(bytes), _at(begin), _end(end) {}

    size_t Left() const { return _end - _at; }
    size_t At() const { return _at; }

    template <typename T>
    bool Read(T* value)
    {
        if (Left() < sizeof(T))
            return false;
        unsigned char raw[sizeof(T)];
        // Copied by bytes because a value can start at any offset, aligned or not. The file is
        // little-endian, hence the swap on big-endian machines.
        std::memcpy(raw, _bytes.data() + _at, sizeof(T));
        if constexpr (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__)
            for (size_t i = 0; i < sizeof(T) / 2; ++i)
                std::swap(raw[i], raw[sizeof(T) - 1 - i]);
        std::memcpy(value, raw, sizeof(T));
        _at += sizeof(T);
        return true;
    }

    // NumLengthBytes (1, 4 or 8) and the length it announces.
    bool ReadVariableLength(uint64_t* length)
    {
        // The first byte says how many bytes the length takes: 04 2C 01 00 00 is a 4-byte length
        // of 300. After a failure the cursor may already be past that byte, so callers give up
        // rather than retry.
        uint8_t size = 0;
        if (!Read(&size))
            return false;
        if (size == 1) {
            uint8_t value = 0;
            return Read(&value) && (*length = value, true);
        }
        if (size == 4) {
            uint32_t value = 0;
            return Read(&value) && (*length = value, true);
        }
        return size == 8 && Read(length);
    }

    bool ReadText(size_t length, std::string* text)
    {
        if (Left() < length)
            return false;
        text->assign(_bytes, _at, length);
        _at += length;
        return true;
    }

private:
    const std::string& _bytes;
    size_t _at;
    size_t _end;
};

// Walks the chunks in file order and fills the caller's File as it goes. Run calls OneChunk, which
// finds the chunk's limits, and Chunk hands the content to the method for its tag. Those methods
// only set a reason; OneChunk adds the chunk's offset to it. What was stored before a failure
// stays in the File, which is what salvage relies on.
class Reader {
public:
    Reader(const std::string& bytes, File* file) : _bytes(bytes), _file(file) {}

    bool Run(ReadError* error)
    {
        if (!LooksLikeXdf(_bytes))
            return Fail(0, "not an XDF file (it does not begin with \"XDF:\")", error);
        // The first chunk follows the four bytes of "XDF:". Every chunk that passes moves the
        // offset forward, so the loop ends.
        size_t at = 4;
        bool first = true;
        while (at < _bytes.size()) {
            if (!OneChunk(&at, first, error))
                return false;
            first = false;
        }
        if (first)
            return Fail(4, "the file has no FileHeader chunk", error);
        NoteMissingFooters();
        return true;
    }

private:
    bool Fail(uint64_t offset, const std::string& reason, ReadError* error)
    {
        error->offset = offset;
        error->message = "chunk at offset " + std::to_string(offset) + ": " + reason;
        return false;
    }

    bool OneChunk(size_t* at, bool first, ReadError* error)
    {
        const size_t chunkStart = *at;
        Cursor head(_bytes, *at, _bytes.size());
        uint64_t length = 0;
        uint16_t tag = 0;
        if (!head.ReadVariableLength(&length))
            return Fail(chunkStart, "the chunk's length is cut short or has a size other than 1, 4 or 8", error);
        // The length counts the tag and the content, not its own bytes. Below 2 the subtraction
        // for contentEnd would go wrong, and comparing in 64 bits comes before the narrowing to
        // size_t. With a chunk at 4, a 1-byte length of 6 puts the content at 8 and its end at 8 +
        // 6 - 2 = 12.
        if (length < sizeof tag || length > head.Left())
            return Fail(chunkStart,
                        "the chunk's length " + std::to_string(length) + " runs past the end of the file (" +
                            std::to_string(head.Left()) + " bytes left)",
                        error);
        head.Read(&tag);
        const size_t contentStart = head.At();
        const size_t contentEnd = contentStart + size_t(length) - sizeof tag;
        *at = contentEnd;
        // One test for two rules: the first chunk must be a FileHeader and no later one may be.
        if (first != (tag == kFileHeader))
            return Fail(chunkStart, first ? "the first chunk is not a FileHeader" : "a second FileHeader", error);
        // The cursor ends with the chunk, so a wrong count inside it cannot read into the next
        // one.
        Cursor content(_bytes, contentStart, contentEnd);
        std::string reason;
        if (!Chunk(tag, content, &reason))
            return Fail(chunkStart, reason, error);
        return true;
    }

    bool Chunk(uint16_t tag, Cursor& content, std::string* reason)
    {
        switch (tag) {
        case kFileHeader: return FileHeader(content, reason);
        case kStreamHeader: return StreamHeader(content, reason);
        case kSamples: return Samples(content, reason);
        // Only the size is checked and the content is not kept: sample stamps stay as the Samples
        // chunks give them.
        case kClockOffset: return content.Left() == 20 || (*reason = "a ClockOffset chunk is not 20 bytes", false);
        case kBoundary: return content.Left() == 16 || (*reason = "a Boundary chunk is not 16 bytes", false);
        case kStreamFooter: return StreamFooter(content, reason);
        default:
            _file->notes.push_back("skipped a chunk of unknown tag " + std::to_string(tag));
            return true;
        }
    }

    // Takes all that is left of the content, so a stream identifier in front must be read first.
    static bool Xml(Cursor& content, XmlElement* root, std::string* reason)
    {
        std::string text;
        content.ReadText(content.Left(), &text);
        std::string error;
        if (!ParseXml(text, root, &error)) {
            *reason = "bad XML: " + error;
            return false;
        }
        return true;
    }

    bool FileHeader(Cursor& content, std::string* reason)
    {
        // Parsed only to check that it is well formed; nothing of it is kept.
        XmlElement root;
        return Xml(content, &root, reason);
    }

    // The pointer is into a vector that StreamHeader grows, so it must not be kept from one chunk
    // to the next.
    Stream* Find(uint32_t id)
    {
        const auto found = _index.find(id);
        return found == _index.end() ? nullptr : &_file->streams[found->second];
    }

    bool StreamHeader(Cursor& content, std::string* reason)
    {
        Stream stream;
        if (!content.Read(&stream.id)) {
            *reason = "a StreamHeader without a stream identifier";
            return false;
        }
        if (Find(stream.id)) {
            *reason = "a second StreamHeader for stream " + std::to_string(stream.id);
            return false;
        }
        if (!Xml(content, &stream.info, reason))
            return false;
        Describe(&stream);
        // Set before the push, while the size is still the position the new stream will get. A
        // header that fails earlier leaves neither an index entry nor a stream.
        _index[stream.id] = _file->streams.size();
        _file->streams.push_back(std::move(stream));
        return true;
    }

    // A bad channel count or format does not stop the reading: it marks the stream unusable, and
    // Samples then passes over its chunks. channelCount stays 0 in that case.
    static void Describe(Stream* stream)
    {
        const XmlElement& info = stream->info;
        stream->name = Trimmed(info.ChildText("name"));
        stream->type = Trimmed(info.ChildText("type"));
        stream->sourceId = Trimmed(info.ChildText("source_id"));
        stream->format = ParseChannelFormat(Trimmed(info.ChildText("channel_format")));
        const std::string count = Trimmed(info.ChildText("channel_count"));
        char* stop = nullptr;
        const long channels = std::strtol(count.c_str(), &stop, 10);
        const std::string rate = Trimmed(info.ChildText("nominal_srate"));
        const double nominal = rate.empty() ? 0.0 : std::strtod(rate.c_str(), nullptr);
        // A missing, unreadable, negative or infinite rate becomes 0, which OneSample takes as no
        // known period.
        stream->nominalRate = std::isfinite(nominal) && nominal > 0.0 ? nominal : 0.0;
        // The empty test is needed because strtol also stops at the terminator for an empty text.
        // "8x" fails on *stop, and a number too large for long comes back as its limit and fails
        // the range.
        if (count.empty() || *stop != 0 || channels < 0 || channels > kMaxChannels)
            stream->unusable = "its channel_count '" + count + "' is not 0 to 65536";
        else if (stream->format == ChannelFormat::Unknown)
            stream->unusable = "its channel_format '" + Trimmed(info.ChildText("channel_format")) + "' is unknown";
        else
            stream->channelCount = int(channels);
    }

    bool Samples(Cursor& content, std::string* reason)
    {
        uint32_t id = 0;
        uint64_t count = 0;
        if (!content.Read(&id) || !content.ReadVariableLength(&count)) {
            *reason = "a Samples chunk is cut short";
            return false;
        }
        Stream* stream = Find(id);
        if (!stream) {
            *reason = "samples of stream " + std::to_string(id) + ", which has no StreamHeader";
            return false;
        }
        // Without a known format and channel count the samples' size is unknown, so the content is
        // left undecoded; the next chunk is found all the same, from this one's length.
        if (!stream->unusable.empty())
            return true;
        // The shortest string takes 2 bytes: one for the size of its length and one for a length
        // of 0.
        const size_t valueBytes = stream->format == ChannelFormat::String ? 2 : ChannelFormatSize(stream->format);
        // The 1 is the byte that gives the stamp's size, and it also keeps the divisor above 0 for
        // a stream with no channels. Eight float32 channels need at least 1 + 8 * 4 = 33 bytes, so
        // 330 bytes hold 10 samples at most. Dividing avoids the overflow that count * smallest
        // could have.
        const uint64_t smallest = 1 + uint64_t(stream->channelCount) * valueBytes;
        if (count > content.Left() / smallest) {
            *reason = "it claims " + std::to_string(count) + " samples, more than its " +
                      std::to_string(content.Left()) + " bytes can hold";
            return false;
        }
        // Must come after the check above, since count is whatever the file claims.
        stream->samples.reserve(stream->samples.size() + size_t(count));
        for (uint64_t i = 0; i < count; ++i)
            if (!OneSample(content, stream, reason))
                return false;
        if (content.Left() != 0) {
            *reason = "a Samples chunk holds " + std::to_string(content.Left()) + " bytes after its samples";
            return false;
        }
        return true;
    }

    // Appends the sample only once it is complete; those before a bad one stay in the stream.
    bool OneSample(Cursor& content, Stream* stream, std::string* reason)
    {
        Sample sample;
        uint8_t stampBytes = 0;
        if (!content.Read(&stampBytes) || (stampBytes != 0 && stampBytes != 8)) {
            *reason = "a sample's time stamp size is cut short or not 0 or 8";
            return false;
        }
        // Starts at 0.0 on a stream's first sample and carries on from one Samples chunk to the
        // next.
        double& last = _lastStamp[stream->id];
        if (stampBytes == 8) {
            if (!content.Read(&sample.stamp)) {
                *reason = "a sample's time stamp is cut short";
                return false;
            }
        } else {
            // Without a stamp of its own, a sample comes one period after the one before.
            sample.stamp = stream->samples.empty() && last == 0.0
                               ? 0.0
                               : last + (stream->nominalRate > 0.0 ? 1.0 / stream->nominalRate : 0.0);
        }
        last = sample.stamp;
        const bool ok = stream->format == ChannelFormat::String ? StringValues(content, stream, &sample)
                                                                 : NumericValues(content, stream, &sample);
        if (!ok) {
            *reason = "a sample's values are cut short";
            return false;
        }
        stream->samples.push_back(std::move(sample));
        return true;
    }

    static bool NumericValues(Cursor& content, const Stream* stream, Sample* sample)
    {
        // One check covers all the channels, which is why ReadNumber can ignore the results of its
        // reads.
        if (content.Left() < size_t(stream->channelCount) * ChannelFormatSize(stream->format))
            return false;
        sample->values.resize(size_t(stream->channelCount));
        for (double& value : sample->values)
            ReadNumber(content, stream->format, &value);
        return true;
    }

    static void ReadNumber(Cursor& content, ChannelFormat format, double* value)
    {
        switch (format) {
        case ChannelFormat::Int8: { int8_t v = 0; content.Read(&v); *value = v; break; }
        case ChannelFormat::Int16: { int16_t v = 0; content.Read(&v); *value = v; break; }
        case ChannelFormat::Int32: { int32_t v = 0; content.Read(&v); *value = v; break; }
        // A double holds integers exactly only up to 2^53; larger ones are rounded.
        case ChannelFormat::Int64: { int64_t v = 0; content.Read(&v); *value = double(v); break; }
        case ChannelFormat::Float32: { float v = 0; content.Read(&v); *value = v; break; }
        // Double64 alone gets here: OneSample sends strings elsewhere, and streams of unknown
        // format are passed over in Samples.
        default: content.Read(value); break;
        }
    }

    static bool StringValues(Cursor& content, const Stream* stream, Sample* sample)
    {
        for (int channel = 0; channel < stream->channelCount; ++channel) {
            uint64_t length = 0;
            std::string text;
            // Compared in 64 bits before the cast, which could cut a huge length down to a small
            // one where size_t has 32 bits.
            if (!content.ReadVariableLength(&length) || length > content.Left() ||
                !content.ReadText(size_t(length), &text))
                return false;
            sample->strings.push_back(std::move(text));
        }
        return true;
    }

    bool StreamFooter(Cursor& content, std::string* reason)
    {
        uint32_t id = 0;
        if (!content.Read(&id)) {
            *reason = "a StreamFooter without a stream identifier";
            return false;
        }
        Stream* stream = Find(id);
        if (!stream) {
            *reason = "a StreamFooter of stream " + std::to_string(id) + ", which has no StreamHeader";
            return false;
        }
        // The footer's XML has to be well formed, but only the fact that it came is kept.
        XmlElement footer;
        if (!Xml(content, &footer, reason))
            return false;
        stream->hasFooter = true;
        return true;
    }

    // Runs only after every chunk was read without error, so a salvaged file gets no such notes.
    void NoteMissingFooters()
    {
        for (const Stream& stream : _file->streams)
            if (!stream.hasFooter)
                _file->notes.push_back("stream " + std::to_string(stream.id) + " (" + stream.name +
                                       ") has no StreamFooter: the recording may have been cut short");
    }

    const std::string& _bytes;
    File* _file;
    // Positions rather than pointers, because the streams move when the vector grows.
    std::map<uint32_t, size_t> _index;
    std::map<uint32_t, double> _lastStamp;
};

} // namespace

// Both outputs are reset first. A true result does not mean an undamaged file when salvage is set:
// error then still holds the damage, so callers have to look at its message.
bool ReadXdf(const std::string& bytes, bool salvage, File* file, ReadError* error)
{
    *file = File{};
    *error = ReadError{};
    Reader reader(bytes, file);
    if (reader.Run(error))
        return true;
    // Offset 0 comes only from the missing "XDF:", as the first chunk is at 4; there is nothing to
    // salvage then, and the result is false.
    if (!salvage || error->offset == 0)
        return false;
    file->notes.push_back("salvaged what comes before the damage: " + error->message);
    return true;
}

bool ReadXdfFile(const std::string& path, bool salvage, File* file, ReadError* error)
{
    std::ifstream input(path, std::ios::binary);
    if (!input) {
        *error = ReadError{"cannot read " + path + ": " + std::strerror(errno), 0};
        return false;
    }
    std::ostringstream whole;
    // An empty file leaves the text empty, and ReadXdf then refuses it as not being XDF.
    whole << input.rdbuf();
    return ReadXdf(whole.str(), salvage, file, error);
}

} // namespace xdf
