#pragma once

// Token files for the tests, made the platform's way
// (TokenFileLinux.cpp, TokenFileWindows.cpp).

#include <string>

namespace qorvrtest {

// A fresh file with that content, readable and writable as the POSIX mode
// says (on Windows: an access list for the owner, plus Everyone reading when
// the group or the others may read); removed with the object.
class TokenFile {
public:
    TokenFile(const std::string& content, int mode);
    ~TokenFile();
    TokenFile(const TokenFile&) = delete;
    TokenFile& operator=(const TokenFile&) = delete;
    std::string path;
};

// A path where nothing is, and an existing folder.
std::string MissingPath();
std::string FolderPath();

} // namespace qorvrtest
