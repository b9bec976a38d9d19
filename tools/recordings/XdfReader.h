// Reads an XDF 1.0 file into memory. The lengths in a file are outside
// input: nothing is allocated beyond what the file's own bytes can hold.
#pragma once

#include "XdfFile.h"

#include <cstdint>
#include <string>

namespace xdf {

struct ReadError {
    std::string message; // "chunk at offset 1234: ..." ("" when none)
    uint64_t offset = 0;
};

// Reads a whole file's bytes. Damage (a length past the end, a chunk cut
// short, bad XML, samples of a stream without header) is an error naming
// the chunk's offset; with salvage, what was read before it is kept, the
// error is returned all the same and the result is still true.
bool ReadXdf(const std::string& bytes, bool salvage, File* file, ReadError* error);

// The same for a file on disk; a file that cannot be read is an error at
// offset 0.
bool ReadXdfFile(const std::string& path, bool salvage, File* file, ReadError* error);

// True when the bytes begin as an XDF file does.
bool LooksLikeXdf(const std::string& bytes);

} // namespace xdf
