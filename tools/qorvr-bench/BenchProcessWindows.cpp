// A program the bench starts on Windows: CreateProcess into a Job object that
// kills it when the bench's handle closes (at the bench's death too, as
// PR_SET_PDEATHSIG does on Linux), the program's stop event for a stop
// request, WaitForSingleObject and GetExitCodeProcess to reap it.

#include "BenchProcess.h"

#include "ProgramLaunch.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace qorvrbench {

namespace {

// The exit codes a shell reports for SIGTERM and SIGKILL, for a program
// ended before it could take the request, or after it did not.
constexpr UINT kTerminatedExitCode = 143;
constexpr UINT kKilledExitCode = 137;

// A Job object whose processes end when its last handle closes.
HANDLE JobThatKillsOnClose()
{
    HANDLE job = ::CreateJobObjectA(nullptr, nullptr);
    if (!job)
        return nullptr;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        ::CloseHandle(job);
        return nullptr;
    }
    return job;
}

std::string WindowsError(const char* what)
{
    return std::string(what) + " failed (error " + std::to_string(::GetLastError()) + ")";
}

} // namespace

void BenchProcess::SetBenchVariable(const std::string& name, const std::string& value)
{
    ::_putenv_s(name.c_str(), value.c_str());
}

std::string BenchProcess::ProgramPath(const std::string& name)
{
    std::vector<char> self(MAX_PATH);
    DWORD length = 0;
    while ((length = ::GetModuleFileNameA(nullptr, self.data(), static_cast<DWORD>(self.size()))) >= self.size())
        self.resize(self.size() * 2);
    std::string path(self.data(), length);
    size_t slash = path.find_last_of("\\/");
    std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    return folder + name + ".exe";
}

bool BenchProcess::Start(const std::string& path, const std::vector<std::string>& arguments, const Environment& extra,
                         std::string* error)
{
    if (_process) {
        *error = "a program already runs";
        return false;
    }
    DWORD attributes = ::GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        *error = path + " is not there (build it beside qorvr-bench)";
        return false;
    }
    std::string commandLine = qorvrprogram::CommandLineOf(path, arguments);

    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!::CreatePipe(&readEnd, &writeEnd, &inheritable, 0)) {
        *error = WindowsError("CreatePipe");
        return false;
    }
    ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    HANDLE nullDevice = ::CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      &inheritable, OPEN_EXISTING, 0, nullptr);
    HANDLE job = JobThatKillsOnClose();
    PROCESS_INFORMATION process{};
    // Suspended until it is in the job, so nothing it starts escapes it. Its
    // standard output goes to the null device, as to /dev/null on Linux.
    bool started = nullDevice != INVALID_HANDLE_VALUE && job &&
                   qorvrprogram::CreateProcessWithHandles(path, commandLine, qorvrprogram::EnvironmentBlockWith(extra),
                                                          nullDevice, nullDevice, writeEnd, CREATE_SUSPENDED, &process);
    if (!started) {
        *error = WindowsError(nullDevice == INVALID_HANDLE_VALUE ? "opening NUL"
                              : !job                             ? "CreateJobObject"
                                                                 : "CreateProcess");
    } else if (!::AssignProcessToJobObject(job, process.hProcess)) {
        *error = WindowsError("AssignProcessToJobObject");
        ::TerminateProcess(process.hProcess, kKilledExitCode);
        ::CloseHandle(process.hThread);
        ::CloseHandle(process.hProcess);
        started = false;
    }
    ::CloseHandle(writeEnd);
    if (nullDevice != INVALID_HANDLE_VALUE)
        ::CloseHandle(nullDevice);
    if (!started) {
        ::CloseHandle(readEnd);
        if (job)
            ::CloseHandle(job);
        return false;
    }
    ::ResumeThread(process.hThread);
    ::CloseHandle(process.hThread);
    _process = process.hProcess;
    _job = job;
    _pid = static_cast<pid_t>(process.dwProcessId);
    _status = -1;
    _stopRequested = false;
    ClearStderr();
    _reader = std::thread(&BenchProcess::Capture, this,
                          ::_open_osfhandle(reinterpret_cast<intptr_t>(readEnd), _O_RDONLY | _O_BINARY));
    return true;
}

// The pipe ends once the child and whatever it started are gone.
void BenchProcess::Capture(int fd)
{
    char buffer[4096];
    for (;;) {
        int got = ::_read(fd, buffer, sizeof buffer);
        if (got <= 0)
            break;
        AppendStderr(buffer, static_cast<size_t>(got));
    }
    ::_close(fd);
    EndStderr();
}

// options 0 waits for the exit; anything else only looks.
bool BenchProcess::Reap(int options)
{
    if (!_process)
        return true;
    if (::WaitForSingleObject(_process, options == 0 ? INFINITE : 0) != WAIT_OBJECT_0)
        return false;
    DWORD code = 0;
    _status = ::GetExitCodeProcess(_process, &code) ? static_cast<int>(code) : -1;
    ::CloseHandle(_process);
    ::CloseHandle(_job);
    _process = nullptr;
    _job = nullptr;
    _pid = -1;
    return true;
}

bool BenchProcess::IsRunning()
{
    return _process && !Reap(1);
}

// The stop event of a program's StopSignals ("Local\qorvr-stop-<pid>"). A
// program that has none yet is ended, as SIGTERM ends one on Linux before
// it blocks the signal.
void BenchProcess::RequestStop()
{
    if (!_process || _stopRequested)
        return;
    _stopRequested = true;
    if (!qorvrprogram::SetStopEvent(static_cast<unsigned long>(_pid)))
        ::TerminateProcess(static_cast<HANDLE>(_process), kTerminatedExitCode);
}

bool BenchProcess::Stop(int milliseconds)
{
    if (_process) {
        RequestStop();
        if (::WaitForSingleObject(_process, static_cast<DWORD>(milliseconds)) != WAIT_OBJECT_0)
            ::TerminateProcess(static_cast<HANDLE>(_process), kKilledExitCode);
        Reap(0);
    }
    if (_reader.joinable())
        _reader.join();
    return _status == 0;
}

} // namespace qorvrbench
