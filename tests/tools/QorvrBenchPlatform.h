#pragma once

#include <string>

// Where the bench's delayed-link scenario cannot run here, a word its reason
// must hold; empty where it must run and be measured. Linux: "root" unless
// the test runs as root (QorvrBenchTestLinux.cpp); Windows: "Windows", which
// has no network namespaces (QorvrBenchTestWindows.cpp).
std::string DelayedLinkUnavailableWord();
