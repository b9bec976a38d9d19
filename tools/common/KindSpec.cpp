// A kind named on a command line (DEVICE/KIND[#NUMBER]), as every host program takes it.
#include "KindSpec.h"

#include <cerrno>
#include <cstdlib>

namespace {

constexpr long kLargestNumber = 1000000;

// strtol alone would also take leading blanks, a sign or trailing text; this check refuses "+2"
// and "2x" before it runs.
bool IsWholeNumber(const std::string& text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

} // namespace

bool KindSpec::Parse(const std::string& text, KindSpec* spec, std::string* error)
{
    // Refused here are a text without '/', an empty device, an empty kind and a kind that starts
    // with '#', such as "Pad/#2".
    size_t slash = text.rfind('/');
    if (slash == std::string::npos || slash == 0 || slash + 1 == text.size() || text[slash + 1] == '#') {
        *error = "'" + text + "' names no kind: write DEVICE/KIND or DEVICE/KIND#NUMBER";
        return false;
    }
    spec->device = text.substr(0, slash);
    spec->kind = text.substr(slash + 1);
    // From here on spec is written even if the number is refused below, so its fields count only
    // after true.
    spec->number = 1;
    size_t hash = spec->kind.rfind('#');
    if (hash == std::string::npos)
        return true;
    // "Pad/Hat#2#1" gives the digits "1" and the kind "Hat#2". An empty or non-digit text becomes
    // 0, which the lower bound refuses; a number too big for long sets errno.
    std::string digits = spec->kind.substr(hash + 1);
    errno = 0;
    long number = IsWholeNumber(digits) ? std::strtol(digits.c_str(), nullptr, 10) : 0;
    if (errno != 0 || number < 1 || number > kLargestNumber) {
        *error = "'" + text + "': after the last '#' comes the kind's number, from 1 (" + spec->device + "/" +
                 spec->kind.substr(0, hash) + "#1 is the first)";
        return false;
    }
    spec->kind.resize(hash);
    spec->number = static_cast<int>(number);
    return true;
}

std::string KindSpec::Text() const
{
    return device + "/" + kind + "#" + std::to_string(number);
}
