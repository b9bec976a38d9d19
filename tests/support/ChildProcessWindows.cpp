// A child process on Windows: CreateProcess with pipes for its standard
// streams (only those inherited) and a console of its own, Ctrl+C on that
// console for a stop request, TerminateProcess for a kill.
#include "ChildProcess.h"

#include "ProgramLaunch.h"

#include <windows.h>

#include <psapi.h>

#include <fcntl.h>
#include <io.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace qorvrtest {

namespace {

// What Kill leaves as the exit code, as a shell reports a SIGKILL.
constexpr UINT kKilledExitCode = 137;

struct Pipe {
    HANDLE read = nullptr;
    HANDLE write = nullptr;
};

// A pipe whose child end (read for the child's input, write for its outputs)
// is inheritable and the parent's end is not.
bool MakePipe(Pipe& pipe, bool childReads)
{
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    if (!::CreatePipe(&pipe.read, &pipe.write, &inheritable, 0))
        return false;
    ::SetHandleInformation(childReads ? pipe.write : pipe.read, HANDLE_FLAG_INHERIT, 0);
    return true;
}

void CloseHandleOnce(HANDLE& handle)
{
    if (handle)
        ::CloseHandle(handle);
    handle = nullptr;
}

void ClosePipe(Pipe& pipe)
{
    CloseHandleOnce(pipe.read);
    CloseHandleOnce(pipe.write);
}

// A CRT descriptor of the parent's end, for the members the header keeps.
int DescriptorOf(HANDLE& handle, int flags)
{
    int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), flags);
    if (fd >= 0)
        handle = nullptr; // the descriptor owns it now
    return fd;
}

// A console of its own (without a window), so that a stop request on it
// reaches this child alone; not a process group of its own, which would turn
// its Ctrl+C off.
bool CreateChild(const std::string& path, const std::string& commandLine, const std::string& environment,
                 HANDLE input, HANDLE output, HANDLE error, PROCESS_INFORMATION* process)
{
    return qorvrprogram::CreateProcessWithHandles(path, commandLine, environment, input, output, error,
                                                  CREATE_NO_WINDOW, process);
}

// The test process's answer to the Ctrl+C it sends: the event reaches every
// process on the console, the sender too (later, on a thread of its own).
BOOL WINAPI IgnoreOwnCtrlC(DWORD event)
{
    return event == CTRL_C_EVENT;
}

// Ctrl+C on the child's own console, which this process joins for the moment
// it takes (a process has one console at a time, hence the lock). Not
// Ctrl+Break to a process group on a shared console: Wine gives a process
// started with pipes no console of its parent's, and refuses to generate
// Ctrl+Break at all.
bool SendCtrlC(DWORD processId)
{
    static std::mutex attaching;
    std::lock_guard<std::mutex> guard(attaching);
    static const bool ignoring = ::SetConsoleCtrlHandler(IgnoreOwnCtrlC, TRUE) != 0;
    ::FreeConsole();
    if (!ignoring || !::AttachConsole(processId))
        return false;
    const bool sent = ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) != 0;
    ::FreeConsole();
    return sent;
}

} // namespace

bool ChildProcess::Start(const std::string& program, const std::vector<std::string>& arguments,
                         const Environment& extraEnvironment)
{
    if (_pid > 0 || _reader.joinable())
        return false;
    std::string path = ProgramPathOf(program);
    std::string commandLine = qorvrprogram::CommandLineOf(path, arguments);

    Pipe input, output, error;
    if (!MakePipe(input, true) || !MakePipe(output, false) || !MakePipe(error, false)) {
        ClosePipe(input), ClosePipe(output), ClosePipe(error);
        return false;
    }
    PROCESS_INFORMATION process{};
    // Under Wine on a loaded machine a start was seen to fail once in a few
    // hundred: tried once more, and told with its error when it fails again.
    const std::string environment = qorvrprogram::EnvironmentBlockWith(extraEnvironment);
    bool created = CreateChild(path, commandLine, environment, input.read, output.write, error.write, &process);
    if (!created) {
        const DWORD firstError = ::GetLastError();
        ::Sleep(50);
        created = CreateChild(path, commandLine, environment, input.read, output.write, error.write, &process);
        if (!created)
            std::fprintf(stderr, "ChildProcess: cannot start %s (error %lu, then %lu)\n", path.c_str(), firstError,
                         ::GetLastError());
    }
    CloseHandleOnce(input.read);
    CloseHandleOnce(output.write);
    CloseHandleOnce(error.write);
    if (!created) {
        ClosePipe(input), ClosePipe(output), ClosePipe(error);
        return false;
    }
    ::CloseHandle(process.hThread);

    _pid = static_cast<pid_t>(process.dwProcessId);
    _process = process.hProcess;
    _status = -1;
    _stdinFd = DescriptorOf(input.write, _O_WRONLY | _O_BINARY);
    {
        std::lock_guard<std::mutex> guard(_mutex);
        _stdout = Stream{};
        _stderr = Stream{};
    }
    _wakeReadFd = 0;
    _wakeWriteFd = 0; // the reader runs until StopCapture sets it (under the mutex)
    _reader = std::thread(&ChildProcess::DrainOutputs, this, DescriptorOf(output.read, _O_RDONLY | _O_BINARY),
                          DescriptorOf(error.read, _O_RDONLY | _O_BINARY), 0);
    return true;
}

// Anonymous pipes cannot be waited on together: the reader peeks at both and
// naps briefly while neither has bytes, until both ended or it is told to
// stop (StopCapture sets _wakeWriteFd).
void ChildProcess::DrainOutputs(int stdoutFd, int stderrFd, int)
{
    int unreadFd = -1;
    int fds[2] = {StdoutToRead(stdoutFd, &unreadFd), stderrFd};
    Stream ChildProcess::*streams[2] = {&ChildProcess::_stdout, &ChildProcess::_stderr};
    char buffer[4096];
    auto toldToStop = [this] {
        std::lock_guard<std::mutex> guard(_mutex);
        return _wakeWriteFd != 0;
    };
    while ((fds[0] >= 0 || fds[1] >= 0) && !toldToStop()) {
        bool moved = false;
        for (int i = 0; i < 2; ++i) {
            if (fds[i] < 0)
                continue;
            HANDLE pipe = reinterpret_cast<HANDLE>(::_get_osfhandle(fds[i]));
            DWORD available = 0;
            DWORD count = 0;
            bool open = ::PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) != 0;
            if (open && available == 0)
                continue;
            if (open)
                open = ::ReadFile(pipe, buffer, sizeof buffer, &count, nullptr) != 0 && count > 0;
            moved = true;
            std::lock_guard<std::mutex> guard(_mutex);
            Stream& stream = this->*streams[i];
            if (open) {
                stream.text.append(buffer, count);
            } else {
                stream.ended = true;
                ::_close(fds[i]);
                fds[i] = -1;
            }
            _changed.notify_all();
        }
        if (!moved)
            ::Sleep(2);
    }
    if (unreadFd >= 0)
        ::_close(unreadFd);
    std::lock_guard<std::mutex> guard(_mutex);
    for (int i = 0; i < 2; ++i) {
        if (fds[i] >= 0)
            ::_close(fds[i]);
        (this->*streams[i]).ended = true;
    }
    _changed.notify_all();
}

// options 0 waits for the exit; anything else only looks.
bool ChildProcess::Reap(int options)
{
    if (!_process || _status != -1)
        return true;
    if (::WaitForSingleObject(_process, options == 0 ? INFINITE : 0) != WAIT_OBJECT_0)
        return false;
    DWORD code = 0;
    ::GetExitCodeProcess(_process, &code);
    _status = static_cast<int>(code);
    ::CloseHandle(_process);
    _process = nullptr;
    return true;
}

long ChildProcess::ResidentKilobytes() const
{
    PROCESS_MEMORY_COUNTERS counters{};
    if (!_process || !::K32GetProcessMemoryInfo(_process, &counters, sizeof counters))
        return -1;
    return static_cast<long>(counters.WorkingSetSize / 1024);
}

bool ChildProcess::IsRunning()
{
    return _pid > 0 && !Reap(1);
}

bool ChildProcess::WriteStdin(const std::string& text)
{
    if (_stdinFd < 0)
        return false;
    const char* data = text.data();
    size_t left = text.size();
    while (left > 0) {
        int count = ::_write(_stdinFd, data, static_cast<unsigned int>(left));
        if (count <= 0)
            return false;
        data += count;
        left -= static_cast<size_t>(count);
    }
    return true;
}

void ChildProcess::CloseStdin()
{
    if (_stdinFd >= 0)
        ::_close(_stdinFd);
    _stdinFd = -1;
}

// SIGINT and SIGTERM are a stop request: the program's stop event (its
// StopSignals watches "Local\qorvr-stop-<pid>"), else Ctrl+C on the child's
// console, which a program's C runtime raises as SIGINT. Any other signal
// ends it at once.
bool ChildProcess::Signal(int signalNumber)
{
    if (!IsRunning())
        return false;
    if (signalNumber == SIGINT || signalNumber == SIGTERM)
        return qorvrprogram::SetStopEvent(static_cast<unsigned long>(_pid)) || SendCtrlC(static_cast<DWORD>(_pid));
    return ::TerminateProcess(_process, kKilledExitCode) != 0;
}

bool ChildProcess::TakesStopRequests()
{
    return IsRunning() && qorvrprogram::HasStopEvent(static_cast<unsigned long>(_pid));
}

bool ChildProcess::WaitForExit(std::chrono::milliseconds deadline)
{
    if (_process && _status == -1) {
        if (::WaitForSingleObject(_process, static_cast<DWORD>(deadline.count())) != WAIT_OBJECT_0)
            return false;
    }
    Reap(1);
    // What the child wrote last may still be in the pipes: let the reader
    // take it, so Stdout and Stderr are whole once this returns.
    std::unique_lock<std::mutex> lock(_mutex);
    WaitForOutputsToEnd(lock);
    return true;
}

bool ChildProcess::ExitedNormally() const
{
    return _status != -1;
}

int ChildProcess::ExitCode() const
{
    return _status;
}

int ChildProcess::TermSignal() const
{
    return 0; // Windows ends processes without signals
}

void ChildProcess::Kill()
{
    if (_process && !Reap(1)) {
        ::TerminateProcess(_process, kKilledExitCode);
        Reap(0);
    }
    StopCapture();
    CloseStdin();
}

void ChildProcess::StopCapture()
{
    if (!_reader.joinable())
        return;
    // The outputs end when the child is gone, unless a process it started
    // still holds them: give them a moment, then stop reading anyway.
    {
        std::unique_lock<std::mutex> lock(_mutex);
        WaitForOutputsToEnd(lock);
        _wakeWriteFd = 1;
    }
    _reader.join();
    _wakeWriteFd = -1;
    _wakeReadFd = -1;
}

} // namespace qorvrtest

namespace qorvrtest {

namespace {

// NtSuspendProcess and NtResumeProcess (ntdll, exported since Windows XP and
// by Wine) suspend or resume every thread of a process in one call, where a
// Toolhelp snapshot walked thread by thread would miss a thread started
// meanwhile. Both give an NTSTATUS, 0 for success.
using ProcessCall = LONG(NTAPI*)(HANDLE);

ProcessCall NtProcessCall(const char* name)
{
    HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
    FARPROC call = ntdll ? ::GetProcAddress(ntdll, name) : nullptr;
    return reinterpret_cast<ProcessCall>(reinterpret_cast<void*>(call));
}

bool CallOnProcess(const char* name, HANDLE process)
{
    ProcessCall call = NtProcessCall(name);
    return call && call(process) == 0;
}

} // namespace

bool ChildProcess::Freeze()
{
    return IsRunning() && CallOnProcess("NtSuspendProcess", _process);
}

bool ChildProcess::Thaw()
{
    return IsRunning() && CallOnProcess("NtResumeProcess", _process);
}

void ChildProcess::FreezeOwnProcess()
{
    CallOnProcess("NtSuspendProcess", ::GetCurrentProcess());
}

} // namespace qorvrtest
