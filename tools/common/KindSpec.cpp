// A kind named on a command line (DEVICE/KIND[#NUMBER]), as every host program takes it.
#include "KindSpec.h"

#include <cerrno>
#include <cstdlib>

bool KindSpec::Parse(const std::string& text, KindSpec* spec, std::string* error)
{
    size_t slash = text.find('/');
    if (slash == std::string::npos || slash == 0 || slash + 1 == text.size()) {
        *error = "'" + text + "' names no kind: write DEVICE/KIND or DEVICE/KIND#NUMBER";
        return false;
    }
    spec->device = text.substr(0, slash);
    spec->kind = text.substr(slash + 1);
    spec->number = 1;
    size_t hash = spec->kind.rfind('#');
    if (hash == std::string::npos || hash + 1 == spec->kind.size())
        return true;
    std::string digits = spec->kind.substr(hash + 1);
    if (digits.find_first_not_of("0123456789") != std::string::npos)
        return true;
    errno = 0;
    long number = std::strtol(digits.c_str(), nullptr, 10);
    if (hash == 0 || errno != 0 || number < 1 || number > 1000000) {
        *error = "'" + text + "': the number after '#' counts from 1";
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
