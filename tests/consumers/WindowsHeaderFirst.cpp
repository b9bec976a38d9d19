// A consumer that includes windows.h before the qorvr headers: GetMessage is
// a macro (GetMessageA, or GetMessageW with UNICODE) when they are read.
#include <windows.h>

// MSVC's windows.h also makes min and max macros unless NOMINMAX is defined
// (mingw-w64's leaves them out of C++). The standard library's headers are
// read first, as MSVC's own guard themselves against these macros and
// libstdc++'s do not; the qorvr headers must then stand them.
#include <bits/stdc++.h>
#define min(a, b) (((a) < (b)) ? (a) : (b))
#define max(a, b) (((a) > (b)) ? (a) : (b))

#include "QORVR.h"
#include <qorvr/qorvr.hpp>

#include "ClashingNamesCalls.h"
