// Writes an XDF 1.0 file chunk by chunk, buffered, reporting every failed
// write (a full disk is an error, never a silently short file).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace xdf {

class XdfWriter {
public:
    XdfWriter() = default;
    ~XdfWriter();
    XdfWriter(const XdfWriter&) = delete;
    XdfWriter& operator=(const XdfWriter&) = delete;

    // Creates (or truncates) the file and writes the magic and the
    // FileHeader. False with the reason in error.
    bool Open(const std::string& path, std::string* error);

    void StreamHeader(uint32_t stream, const std::string& infoXml);
    // Samples of double64 values, each with its own 8-byte time stamp.
    void Samples(uint32_t stream, const std::vector<double>& stamps, const std::vector<std::vector<double>>& values);
    void ClockOffset(uint32_t stream, double collectionTime, double offset);
    void Boundary();
    void StreamFooter(uint32_t stream, const std::string& infoXml);

    // Hands the buffered chunks to the system. False, with the reason in
    // error, once any write failed (and for ever after).
    bool Flush(std::string* error);
    // Flushes, syncs and closes. False with the reason in error.
    bool Close(std::string* error);
    // Bytes written to the file so far (buffered ones included).
    uint64_t Size() const { return _written + _buffer.size(); }

private:
    // The file calls, as POSIX answers them (XdfWriterLinux.cpp,
    // XdfWriterWindows.cpp): a new or emptied file written in binary, or -1
    // with errno; one write; syncing to the disk and closing, 0 or errno.
    static int OpenFile(const std::string& path);
    static long WriteSome(int fd, const unsigned char* bytes, size_t count);
    static int SyncFile(int fd);
    static int CloseFile(int fd);

    void Chunk(uint16_t tag, const std::vector<unsigned char>& content);
    void Put(const void* bytes, size_t length);

    int _fd = -1;
    std::vector<unsigned char> _buffer;
    uint64_t _written = 0;
    std::string _error;
};

} // namespace xdf
