#pragma once

#include <chrono>
#include <functional>

namespace qorvrtest {

// Polls the condition until it holds or the deadline passes; true when it held.
// Deadlines are generous: the suite runs on loaded machines and under sanitizers.
bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds deadline = std::chrono::seconds(30));

} // namespace qorvrtest
