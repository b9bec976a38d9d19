// The XDF reader against arbitrary bytes: it must never read past the input,
// allocate beyond what the input can hold, or crash; an error always names
// an offset inside the input, and salvage never fails where a plain read
// succeeds.

#include "XdfReader.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    xdf::File file;
    xdf::ReadError error;
    const bool read = xdf::ReadXdf(bytes, false, &file, &error);
    if (!read && error.offset > size)
        std::abort();
    size_t values = 0;
    for (const xdf::Stream& stream : file.streams)
        for (const xdf::Sample& sample : stream.samples)
            values += sample.values.size() + sample.strings.size();
    // Each value takes at least one byte of the input.
    if (values > size)
        std::abort();
    xdf::File salvaged;
    if (read && !xdf::ReadXdf(bytes, true, &salvaged, &error))
        std::abort();
    return 0;
}
