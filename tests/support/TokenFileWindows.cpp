// Token files for the tests on Windows: an access list made from the mode, the
// owner alone or Everyone reading too, as "chmod" would leave it.
#include "TokenFile.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <sddl.h>

#include <memory>
#include <vector>

namespace {

// The SDDL text of the user this process runs as ("S-1-5-..."), or "".
std::string UserSid()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return "";
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> user(size);
    std::string text;
    char* sid = nullptr;
    if (size > 0 && GetTokenInformation(token, TokenUser, user.data(), size, &size) &&
        ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &sid)) {
        text = sid;
        LocalFree(sid);
    }
    CloseHandle(token);
    return text;
}

std::string TempFolder()
{
    char folder[MAX_PATH + 1] = {};
    const DWORD length = GetTempPathA(sizeof folder, folder);
    return length > 0 && length <= MAX_PATH ? std::string(folder, length) : std::string(".\\");
}

} // namespace

qorvrtest::TokenFile::TokenFile(const std::string& content, int mode)
{
    char name[MAX_PATH + 1] = {};
    EXPECT_NE(GetTempFileNameA(TempFolder().c_str(), "qtk", 0, name), 0u);
    path = name;
    DeleteFileA(name);
    // Protected (P): nothing inherited from the folder.
    std::string sddl = "D:P(A;;FA;;;" + UserSid() + ")";
    if ((mode & 0044) != 0)
        sddl += "(A;;FR;;;WD)";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const bool described =
        ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr);
    EXPECT_TRUE(described) << sddl;
    if (!described)
        return;
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    HANDLE file = CreateFileA(name, GENERIC_WRITE, 0, &attributes, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    LocalFree(descriptor);
    EXPECT_NE(file, INVALID_HANDLE_VALUE) << name;
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr));
    CloseHandle(file);
}

qorvrtest::TokenFile::~TokenFile()
{
    DeleteFileA(path.c_str());
}

std::string qorvrtest::MissingPath()
{
    return TempFolder() + "qorvr-no-such-folder\\qorvr-token";
}

std::string qorvrtest::FolderPath()
{
    return TempFolder();
}
