// The shared token's file and random source on Windows: the file's owner and
// access list, BCryptGenRandom.
#include "QORSharedToken.h"

#include <windows.h>

#include <aclapi.h>
#include <bcrypt.h>
#include <sddl.h>

#include <memory>
#include <string>

namespace {

// Takes the code as an argument, since GetSecurityInfo returns its error instead of setting the
// last error. The system's text usually ends in a full stop and a line break, which are trimmed so
// that it fits inside a longer message; a code without text 5 becomes "error 5".
std::string SystemReason(DWORD error)
{
    char* text = nullptr;
    // With ALLOCATE_BUFFER the function stores a pointer to memory of its own through the text
    // argument, hence the cast and the LocalFree below. IGNORE_INSERTS is needed because no
    // arguments are given for placeholders in the message.
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                            FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string reason = length > 0 && text ? std::string(text, length) : "error " + std::to_string(error);
    LocalFree(text);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == '.'))
        reason.pop_back();
    return reason;
}

// unique_ptr skips the deleter only for null, so INVALID_HANDLE_VALUE has to be ruled out before a
// handle is wrapped.
struct HandleCloser {
    void operator()(void* handle) const { CloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// For memory the system hands out from the local heap, such as the security descriptor in
// IsPrivateToOwner.
struct LocalFreer {
    void operator()(void* memory) const { LocalFree(memory); }
};

// The user this process runs as, or null.
std::unique_ptr<unsigned char[]> ProcessUser()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return nullptr;
    Handle closer(token);
    DWORD size = 0;
    // This call is expected to fail: it only reports the size needed, as the SID has a variable
    // length. The second call fills a buffer of that size.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    if (size == 0)
        return nullptr;
    // The buffer holds a TOKEN_USER and the SID it points to, so the SID is valid only as long as
    // the buffer is kept.
    auto user = std::make_unique<unsigned char[]>(size);
    if (!GetTokenInformation(token, TokenUser, user.get(), size, &size))
        return nullptr;
    return user;
}

bool IsWellKnown(PSID sid, WELL_KNOWN_SID_TYPE type)
{
    return IsWellKnownSid(sid, type) != FALSE;
}

// Rights that let a reader learn the token, or a writer change it.
constexpr ACCESS_MASK kTokenRights = FILE_READ_DATA | FILE_WRITE_DATA | FILE_APPEND_DATA | WRITE_DAC |
                                     WRITE_OWNER | GENERIC_READ | GENERIC_WRITE | GENERIC_ALL | DELETE;

// Windows' form of mode 0600: the file's owner is this user, and its access
// list grants reading or writing to nobody but the owner, the system account
// and the administrators (who can take any file anyway). A missing list
// grants everything to everyone.
bool IsPrivateToOwner(HANDLE file, std::string& error)
{
    PSID owner = nullptr;
    PACL access = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // The owner and the access list are returned as pointers into the descriptor, which is why it
    // is freed only when the function ends.
    const DWORD status = GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                         &owner, nullptr, &access, nullptr, &descriptor);
    if (status != ERROR_SUCCESS) {
        error = SystemReason(status);
        return false;
    }
    std::unique_ptr<void, LocalFreer> freer(descriptor);
    // Kept in a variable to the end of the function, because self points into it and the loop
    // below still compares against it.
    const auto user = ProcessUser();
    const PSID self = user ? reinterpret_cast<TOKEN_USER*>(user.get())->User.Sid : nullptr;
    // An unknown user or owner counts as a mismatch, so a failed lookup refuses the file.
    if (!self || !owner || !EqualSid(owner, self)) {
        error = "it is not owned by this user";
        return false;
    }
    const char* const advice = "others may read or write it (icacls FILE /inheritance:r /grant:r %USERNAME%:F)";
    if (!access) {
        error = advice;
        return false;
    }
    // One entry that gives a token right to someone else is enough to refuse the file. Deny
    // entries are passed over and never offset a grant, so a list that denies a group and also
    // allows it is still refused.
    for (DWORD index = 0; index < access->AceCount; ++index) {
        void* entry = nullptr;
        if (!GetAce(access, index, &entry)) {
            error = SystemReason(GetLastError());
            return false;
        }
        const auto* header = static_cast<const ACE_HEADER*>(entry);
        // Entries only for the files made inside grant nothing here.
        if ((header->AceFlags & INHERIT_ONLY_ACE) != 0 || header->AceType != ACCESS_ALLOWED_ACE_TYPE)
            continue;
        const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
        // The SID is stored inside the entry itself, starting at SidStart, so its address is the
        // SID pointer.
        PSID grantee = const_cast<DWORD*>(&allowed->SidStart);
        // A grant of attribute reading alone shares no bit with kTokenRights and passes for
        // anyone; a grant that includes FILE_READ_DATA passes only for the grantees listed here.
        // The owner rights SID stands for the file's owner, already known to be this user.
        if ((allowed->Mask & kTokenRights) == 0 || EqualSid(grantee, self) ||
            IsWellKnown(grantee, WinLocalSystemSid) || IsWellKnown(grantee, WinBuiltinAdministratorsSid) ||
            IsWellKnown(grantee, WinCreatorOwnerRightsSid))
            continue;
        error = advice;
        return false;
    }
    return true;
}

// A successful read of 0 bytes marks the end of the file. The size is checked after each block, so
// at most one block beyond the limit is ever held.
bool ReadWhole(HANDLE file, std::string& text, std::string& error)
{
    char buffer[512];
    for (;;) {
        DWORD count = 0;
        if (!::ReadFile(file, buffer, sizeof buffer, &count, nullptr)) {
            error = SystemReason(GetLastError());
            return false;
        }
        if (count == 0)
            return true;
        text.append(buffer, count);
        if (text.size() > QORSharedToken::kMaximumLength) {
            error = "it is longer than 4096 bytes";
            return false;
        }
    }
}

} // namespace

// READ_CONTROL is requested so that the owner and access list can be read through the same handle.
// Sharing for reading only keeps others from opening the file for writing while it is checked and
// read.
int QORSharedToken::ReadPrivateFile(const std::string& name, std::string& text, std::string& error)
{
    // As O_NOFOLLOW: a link is opened as itself, and refused below.
    HANDLE opened = CreateFileA(name.c_str(), GENERIC_READ | READ_CONTROL, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (opened == INVALID_HANDLE_VALUE) {
        error = "cannot open " + name + ": " + SystemReason(GetLastError());
        return -1;
    }
    Handle file(opened);
    BY_HANDLE_FILE_INFORMATION information{};
    std::string reason;
    // Type, attributes, owner and content all come from the one open handle, so replacing the name
    // in between cannot swap the file.
    bool ok = GetFileInformationByHandle(opened, &information) != FALSE;
    if (!ok)
        reason = SystemReason(GetLastError());
    else if (GetFileType(opened) != FILE_TYPE_DISK ||
             (information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        reason = "it is not a regular file";
        ok = false;
    }
    // The order matters: the content is read only after the file has passed as regular and
    // private, and the first step that fails leaves its cause in reason.
    ok = ok && IsPrivateToOwner(opened, reason) && ReadWhole(opened, text, reason);
    if (!ok) {
        error = "cannot use " + name + ": " + reason;
        return -1;
    }
    return 0;
}

// Without an algorithm handle the call needs the flag that picks the system's preferred generator.
// It returns an NTSTATUS, where negative values are errors, so zero or more means the bytes were
// filled.
bool QORSharedToken::FillRandom(unsigned char* bytes, size_t count)
{
    return BCryptGenRandom(nullptr, bytes, static_cast<ULONG>(count), BCRYPT_USE_SYSTEM_PREFERRED_RNG) >= 0;
}
