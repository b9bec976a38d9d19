// A message factory exported by the program or a library it loaded, on Windows.

#include "QORThrMessage.h"

#include <windows.h>
#include <psapi.h>

#include <vector>

// Windows has no global symbol table: every module of the process is asked
// in turn, the program first (EnumProcessModules lists it first).
void* QORThrMessage::FindExportedFunction(const char* name)
{
    if (!name)
        return nullptr;
    const HANDLE process = GetCurrentProcess();
    std::vector<HMODULE> modules(64);
    for (;;) {
        DWORD needed = 0;
        const DWORD size = static_cast<DWORD>(modules.size() * sizeof(HMODULE));
        if (!EnumProcessModules(process, modules.data(), size, &needed))
            return nullptr;
        if (needed <= size) {
            modules.resize(needed / sizeof(HMODULE));
            break;
        }
        modules.resize(needed / sizeof(HMODULE));
    }
    for (HMODULE module : modules) {
        if (FARPROC function = GetProcAddress(module, name))
            return reinterpret_cast<void*>(function);
    }
    return nullptr;
}
