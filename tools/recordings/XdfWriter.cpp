// The XDF writer: chunks in little-endian order, written through one buffer.
#include "XdfWriter.h"

#include "XdfFile.h"

#include <cerrno>
#include <cstring>

namespace xdf {

namespace {

// Builds each chunk's content in a byte vector, frames it in Chunk with a length and a tag, and
// collects the result in _buffer, which Flush hands to the file descriptor. Open must come first,
// since it writes the magic and the file header, and Close last, since the destructor does not
// flush. The first write failure is kept in _error, which stops later writes and makes each later
// Flush return false. Numbers go out least significant byte first on either kind of host.
template <typename T>
void AppendLittleEndian(std::vector<unsigned char>* out, T value)
{
    unsigned char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    // Decided at compile time: on a big-endian host the bytes are mirrored, so a uint32_t 1 held
    // as 00 00 00 01 goes out as 01 00 00 00.
    if constexpr (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__)
        for (size_t i = 0; i < sizeof(T) / 2; ++i)
            std::swap(bytes[i], bytes[sizeof(T) - 1 - i]);
    out->insert(out->end(), bytes, bytes + sizeof(T));
}

void AppendText(std::vector<unsigned char>* out, const std::string& text)
{
    out->insert(out->end(), text.begin(), text.end());
}

// NumLengthBytes and the length, in the smallest of 1, 4 or 8 bytes.
void AppendVariableLength(std::vector<unsigned char>* out, uint64_t length)
{
    // A length of 300 does not fit one byte, so it becomes 04 followed by 2c 01 00 00.
    if (length <= 0xff) {
        out->push_back(1);
        out->push_back(uint8_t(length));
    } else if (length <= 0xffffffffULL) {
        out->push_back(4);
        AppendLittleEndian(out, uint32_t(length));
    } else {
        out->push_back(8);
        AppendLittleEndian(out, length);
    }
}

// Checked after a whole chunk has been buffered, so the buffer can exceed this by the size of the
// last chunk.
constexpr size_t kFlushThreshold = 1 << 20;

} // namespace

// Closes the descriptor only; chunks still buffered are lost unless Close ran before, which sets
// _fd to -1.
XdfWriter::~XdfWriter()
{
    if (_fd >= 0)
        CloseFile(_fd);
}

bool XdfWriter::Open(const std::string& path, std::string* error)
{
    _fd = OpenFile(path);
    if (_fd < 0) {
        *error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    // The magic stands outside the chunk framing, so it goes through Put and not Chunk.
    Put("XDF:", 4);
    std::vector<unsigned char> header;
    AppendText(&header, "<?xml version=\"1.0\"?><info><version>1.0</version></info>");
    Chunk(kFileHeader, header);
    return Flush(error);
}

void XdfWriter::Put(const void* bytes, size_t length)
{
    const auto* begin = static_cast<const unsigned char*>(bytes);
    _buffer.insert(_buffer.end(), begin, begin + length);
}

void XdfWriter::Chunk(uint16_t tag, const std::vector<unsigned char>& content)
{
    std::vector<unsigned char> head;
    // The length covers the tag and the content but not itself: a clock offset holds 4 + 8 + 8 =
    // 20 bytes, so its length is 22.
    AppendVariableLength(&head, content.size() + sizeof(uint16_t));
    AppendLittleEndian(&head, tag);
    Put(head.data(), head.size());
    Put(content.data(), content.size());
    if (_buffer.size() >= kFlushThreshold) {
        // The message can be dropped here because Flush keeps it in _error and the next Flush or
        // Close returns it.
        std::string ignored;
        Flush(&ignored);
    }
}

void XdfWriter::StreamHeader(uint32_t stream, const std::string& infoXml)
{
    std::vector<unsigned char> content;
    AppendLittleEndian(&content, stream);
    AppendText(&content, "<?xml version=\"1.0\"?>" + infoXml);
    Chunk(kStreamHeader, content);
}

// Needs a row in values for each stamp. The number of values per row is not written; a row of two
// takes 1 + 8 + 16 = 25 bytes.
void XdfWriter::Samples(uint32_t stream, const std::vector<double>& stamps,
                        const std::vector<std::vector<double>>& values)
{
    std::vector<unsigned char> content;
    AppendLittleEndian(&content, stream);
    AppendVariableLength(&content, stamps.size());
    for (size_t i = 0; i < stamps.size(); ++i) {
        content.push_back(8);
        AppendLittleEndian(&content, stamps[i]);
        for (double value : values[i])
            AppendLittleEndian(&content, value);
    }
    Chunk(kSamples, content);
}

void XdfWriter::ClockOffset(uint32_t stream, double collectionTime, double offset)
{
    std::vector<unsigned char> content;
    AppendLittleEndian(&content, stream);
    AppendLittleEndian(&content, collectionTime);
    AppendLittleEndian(&content, offset);
    Chunk(kClockOffset, content);
}

void XdfWriter::Boundary()
{
    Chunk(kBoundary, std::vector<unsigned char>(kBoundaryUuid, kBoundaryUuid + sizeof kBoundaryUuid));
}

void XdfWriter::StreamFooter(uint32_t stream, const std::string& infoXml)
{
    std::vector<unsigned char> content;
    AppendLittleEndian(&content, stream);
    AppendText(&content, "<?xml version=\"1.0\"?>" + infoXml);
    Chunk(kStreamFooter, content);
}

bool XdfWriter::Flush(std::string* error)
{
    size_t done = 0;
    // One write may take only part of the buffer, so the loop goes on from done until all is out
    // or a write fails.
    while (_error.empty() && _fd >= 0 && done < _buffer.size()) {
        const long count = WriteSome(_fd, _buffer.data() + done, _buffer.size() - done);
        if (count < 0 && errno == EINTR)
            continue;
        // A write of zero bytes sets no errno and would repeat without end, so it counts as a full
        // disk.
        if (count <= 0)
            _error = std::string("cannot write the recording: ") + std::strerror(count < 0 ? errno : ENOSPC);
        else
            done += size_t(count);
    }
    // Done even after a failure: the bytes that did go out move from _buffer to _written, which
    // keeps Size right.
    _written += done;
    _buffer.erase(_buffer.begin(), _buffer.begin() + long(done));
    if (_fd < 0 && _error.empty())
        _error = "the recording is not open";
    *error = _error;
    return _error.empty();
}

bool XdfWriter::Close(std::string* error)
{
    bool ok = Flush(error);
    if (_fd >= 0) {
        const int synced = ok ? SyncFile(_fd) : 0;
        // EINVAL and EROFS mean that the target cannot be synced, as with a pipe, and not that
        // data was lost.
        if (synced != 0 && synced != EINVAL && synced != EROFS) {
            *error = std::string("cannot write the recording: ") + std::strerror(synced);
            ok = false;
        }
        const int closed = CloseFile(_fd);
        // An earlier failure keeps its message, as it is nearer the cause.
        if (closed != 0 && ok) {
            *error = std::string("cannot write the recording: ") + std::strerror(closed);
            ok = false;
        }
        _fd = -1;
    }
    return ok;
}

} // namespace xdf
