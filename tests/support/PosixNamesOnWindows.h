#pragma once

// The few POSIX names the tests use that Windows lacks, given to every test
// source of a Windows build (forced in by tests/CMakeLists.txt, never
// included by hand): the environment calls (PosixNamesOnWindowsWindows.cpp)
// and the kill signal's number, which ChildProcess::Signal turns into
// TerminateProcess there.

extern "C" int setenv(const char* name, const char* value, int overwrite);
extern "C" int unsetenv(const char* name);

constexpr int SIGKILL = 9;
