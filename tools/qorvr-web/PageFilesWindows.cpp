// Where the page's files are on Windows: beside the program's module file,
// with backslashes and its drive letter, in the ANSI code page the C
// library opens files and hands --page in.

#include "PageFiles.h"

#include <windows.h>

#include <vector>

namespace {

// The running program's full path, empty when Windows cannot tell it.
std::wstring ProgramPath()
{
    // The path may be longer than MAX_PATH: grow until it fits.
    std::vector<wchar_t> path(MAX_PATH);
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            return {};
        if (length < path.size())
            return std::wstring(path.data(), length);
        path.resize(path.size() * 2);
    }
}

// The path in the ANSI code page; empty when a character of it has no
// exact spelling there (a look-alike would name another file).
std::string InAnsiCodePage(const std::wstring& path)
{
    const int length = static_cast<int>(path.size());
    BOOL lossy = FALSE;
    const int size = ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, path.data(), length, nullptr, 0, nullptr,
                                           &lossy);
    if (size <= 0 || lossy)
        return {};
    std::string text(static_cast<size_t>(size), '\0');
    ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, path.data(), length, text.data(), size, nullptr, nullptr);
    return text;
}

} // namespace

std::string PageFiles::DefaultFolder()
{
    const std::wstring program = ProgramPath();
    const size_t slash = program.find_last_of(L"\\/");
    const std::string folder =
        slash == std::wstring::npos ? std::string() : InAnsiCodePage(program.substr(0, slash) + L"\\..\\share\\qorvr-web");
    return folder.empty() ? "share\\qorvr-web" : folder;
}

std::string PageFiles::PathInFolder(const std::string& folder, const char* name)
{
    // "C:" is the drive's current folder, not its root.
    const bool endsInSeparator =
        !folder.empty() && (folder.back() == '\\' || folder.back() == '/' || folder.back() == ':');
    std::string path = folder;
    if (!endsInSeparator)
        path += '\\';
    return path + name;
}
