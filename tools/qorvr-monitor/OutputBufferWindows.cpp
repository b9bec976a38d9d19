// qorvr-monitor's output descriptor on Windows: a pipe is made non-blocking
// (PIPE_NOWAIT), so a reader that stops never stops the watch; a console or a
// file is written blocking. A pipe there cannot be polled with the sockets,
// so pending lines are tried again now and then (OutputBuffer::RetryMs).

#include "OutputBuffer.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cerrno>

namespace {

HANDLE HandleOf(int fd)
{
    return reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

// A non-blocking pipe takes a write whole or not at all, and never more than
// its buffer (4 KiB by default): small pieces keep it moving.
constexpr DWORD kPieceBytes = 1024;

} // namespace

const bool OutputBuffer::kPollable = false;

int OutputBuffer::StandardOutput()
{
    // Binary: the lines go out as on Linux, without a carriage return added.
    ::_setmode(1, _O_BINARY);
    return 1;
}

int OutputBuffer::MakeNonBlocking(int fd)
{
    // Consoles, files and sockets are no pipes, or refuse the pipe state.
    HANDLE handle = HandleOf(fd);
    DWORD mode = 0;
    if (::GetFileType(handle) != FILE_TYPE_PIPE ||
        !::GetNamedPipeHandleState(handle, &mode, nullptr, nullptr, nullptr, nullptr, 0))
        return -1;
    DWORD noWait = mode | PIPE_NOWAIT;
    return ::SetNamedPipeHandleState(handle, &noWait, nullptr, nullptr) ? static_cast<int>(mode) : -1;
}

void OutputBuffer::PutBack(int fd, int savedFlags)
{
    DWORD mode = static_cast<DWORD>(savedFlags);
    ::SetNamedPipeHandleState(HandleOf(fd), &mode, nullptr, nullptr);
}

long OutputBuffer::WriteSome(int fd, const char* bytes, size_t count)
{
    // WriteFile itself: the C runtime's _write calls a write that took
    // nothing an error (ENOSPC), where a non-blocking pipe means "not now".
    const DWORD piece = count > kPieceBytes ? kPieceBytes : static_cast<DWORD>(count);
    DWORD written = 0;
    if (!::WriteFile(HandleOf(fd), bytes, piece, &written, nullptr)) {
        const DWORD error = ::GetLastError();
        errno = error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE ? EPIPE : EIO;
        return -1;
    }
    if (written == 0) {
        errno = EAGAIN;
        return -1;
    }
    return static_cast<long>(written);
}
