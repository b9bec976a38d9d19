/*
 * Builds the environment for a child in two steps: the first function copies the entries to keep
 * and the extras into owned strings, the second lays a null-ended pointer array over them, so no
 * string may be added or changed once the pointers are taken.
 */
#include "ChildEnvironment.h"

extern char** environ;

namespace qorvrprogram {

std::vector<std::string> EnvironmentWith(const std::vector<std::pair<std::string, std::string>>& extra)
{
    std::vector<std::string> result;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string text(*entry);
        // An entry without '=' counts as a name in full, since substr then runs to the end.
        std::string name = text.substr(0, text.find('='));
        bool replaced = false;
        for (const auto& variable : extra)
            replaced = replaced || variable.first == name;
        if (!replaced)
            result.push_back(text);
    }
    for (const auto& [name, value] : extra)
        result.push_back(name + "=" + value);
    return result;
}

std::vector<char*> PointersOf(std::vector<std::string>& texts)
{
    std::vector<char*> pointers;
    for (std::string& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace qorvrprogram
