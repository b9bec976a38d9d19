// The own program's path on Windows: the module file of the process's
// program, as UTF-8.
#include "ProgramPath.h"

#include <windows.h>

#include <vector>

namespace qorvrtest {

std::string OwnProgramPath()
{
    // The path may be longer than MAX_PATH: grow until it fits.
    std::vector<wchar_t> path(MAX_PATH);
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            return {};
        if (length < path.size()) {
            const int size = ::WideCharToMultiByte(CP_UTF8, 0, path.data(), static_cast<int>(length), nullptr, 0,
                                                   nullptr, nullptr);
            std::string text(static_cast<size_t>(size), '\0');
            ::WideCharToMultiByte(CP_UTF8, 0, path.data(), static_cast<int>(length), text.data(), size, nullptr,
                                  nullptr);
            return text;
        }
        path.resize(path.size() * 2);
    }
}

} // namespace qorvrtest
