#pragma once

// The stop request both classic examples wait for: SIGINT (Ctrl-C) or
// SIGTERM, and on Windows Ctrl+C or Ctrl+Break, which its C runtime raises as
// SIGINT and SIGBREAK. The handler only sets a flag that the program's wait
// loop looks at; a program of your own copies this file with its main.cpp.

#include <atomic>
#include <csignal>

namespace example {

// Only a lock-free atomic may be touched by a signal handler, and on Windows
// the handler runs on a thread of its own.
inline std::atomic<bool> stopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

inline void RequestStop(int)
{
    stopRequested = true;
}

// Call once, early in main.
inline void StopOnSignals()
{
    std::signal(SIGINT, RequestStop);
    std::signal(SIGTERM, RequestStop);
#ifdef SIGBREAK
    std::signal(SIGBREAK, RequestStop); // Ctrl+Break, on Windows
#endif
}

} // namespace example
