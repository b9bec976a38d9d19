// Starting and stopping another program of the build on Windows: its command
// line, its environment block, its stop event.
#include "ProgramLaunch.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <vector>

extern char** _environ;

namespace qorvrprogram {

namespace {

// The name StopSignalsWindows.cpp gives the event.
std::string StopEventName(unsigned long processId)
{
    // The "Local\" prefix puts the name in the session's own namespace, so a program running in
    // another session is not found by its process id.
    return "Local\\qorvr-stop-" + std::to_string(processId);
}

std::string QuotedArgument(const std::string& argument)
{
    // An empty argument must still be quoted, or it would vanish from the command line and shift
    // the ones after it.
    if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos)
        return argument;
    std::string quoted = "\"";
    // Length of the current run of backslashes, held back until the next character shows whether
    // the run must be doubled. One backslash before a quote comes out as three and the quote (1 *
    // 2 + 1); one before a letter stays one.
    size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes count only before a quote: doubled there, and the
        // quote escaped.
        quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, '\\');
    return quoted + "\"";
}

} // namespace

std::string CommandLineOf(const std::string& program, const std::vector<std::string>& arguments)
{
    std::string line = QuotedArgument(program);
    for (const std::string& argument : arguments) {
        line += ' ';
        line += QuotedArgument(argument);
    }
    return line;
}

std::string EnvironmentBlockWith(const std::vector<std::pair<std::string, std::string>>& extra)
{
    std::string block;
    for (char** entry = _environ; entry && *entry; ++entry) {
        std::string text(*entry);
        std::string name = text.substr(0, text.find('='));
        bool replaced = false;
        for (const auto& variable : extra)
            replaced = replaced || ::_stricmp(variable.first.c_str(), name.c_str()) == 0;
        // An entry that starts with '=' has an empty name and is left out of the block.
        if (!replaced && !name.empty())
            block += text + '\0';
    }
    for (const auto& [name, value] : extra)
        block += name + "=" + value + '\0';
    // Each text carries its own null; the one added here ends the whole block.
    return block + '\0';
}

bool CreateProcessWithHandles(const std::string& path, std::string commandLine, std::string environment, HANDLE input,
                              HANDLE output, HANDLE error, DWORD flags, PROCESS_INFORMATION* process)
{
    // The list names each handle once.
    std::vector<HANDLE> inherited;
    for (HANDLE handle : {input, output, error}) {
        bool listed = false;
        for (HANDLE other : inherited)
            listed = listed || other == handle;
        if (!listed)
            inherited.push_back(handle);
    }
    // The first call has no list to fill and is expected to fail: it only gives the size that one
    // attribute needs.
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    // Holds the attribute list itself, so it must stay in place until the list is deleted below.
    std::vector<char> storage(size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &size))
        return false;
    bool created = false;
    // The attribute keeps a pointer to the handles, not a copy, so inherited must not change or go
    // away before the list is deleted. Each handle must itself be inheritable, or the process is
    // not created.
    if (::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                    inherited.size() * sizeof(HANDLE), nullptr, nullptr)) {
        STARTUPINFOEXA startup{};
        startup.StartupInfo.cb = sizeof startup;
        startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        startup.StartupInfo.hStdInput = input;
        startup.StartupInfo.hStdOutput = output;
        startup.StartupInfo.hStdError = error;
        startup.lpAttributeList = attributes;
        // Inheritance has to be on (TRUE) for the handle list to work; the list then narrows it to
        // the handles named. The environment is a block of char texts, so flags must not hold
        // CREATE_UNICODE_ENVIRONMENT. On success the caller owns the process and thread handles in
        // process and closes them.
        created = ::CreateProcessA(path.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                   EXTENDED_STARTUPINFO_PRESENT | flags, environment.data(), nullptr,
                                   &startup.StartupInfo, process) != 0;
    }
    ::DeleteProcThreadAttributeList(attributes);
    return created;
}

bool HasStopEvent(unsigned long processId)
{
    // SYNCHRONIZE is enough to learn that the event exists; its state is left as it was.
    HANDLE event = ::OpenEventA(SYNCHRONIZE, FALSE, StopEventName(processId).c_str());
    if (!event)
        return false;
    ::CloseHandle(event);
    return true;
}

bool SetStopEvent(unsigned long processId)
{
    HANDLE event = ::OpenEventA(EVENT_MODIFY_STATE, FALSE, StopEventName(processId).c_str());
    if (!event)
        return false;
    // SetEvent needs the EVENT_MODIFY_STATE right asked for above. True means that the event was
    // set, not that the program has ended.
    const bool set = ::SetEvent(event) != 0;
    ::CloseHandle(event);
    return set;
}

} // namespace qorvrprogram
