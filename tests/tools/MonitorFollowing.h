#pragma once

// What the tests of qorvr-monitor following its devices share: a monitor
// that follows quickly, a simulated Counter daemon, and the count of fresh
// streams a watch has shown.

#include "ChildProcess.h"
#include "WaitUntil.h"

#include <memory>
#include <string>

namespace qorvrtest {

inline const ChildProcess::Environment kQuickFollowing{{"QORVRFollowPeriod", "100"}};

inline std::unique_ptr<ChildProcess> StartCounterDaemon(const std::string& name, int brokerPort)
{
    auto daemon = std::make_unique<ChildProcess>();
    if (!daemon->Start("qorvr-simdaemon", {"--name", name, "--rate", "200", "--host", "localhost", "--port",
                                           std::to_string(brokerPort), "--kinds", "counter"}) ||
        !daemon->WaitForStderrLine("Daemon declared to the broker."))
        return nullptr;
    return daemon;
}

inline int Occurrences(const std::string& text, const std::string& part)
{
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// Each new stream of the simulated Counter starts at 1.
inline bool StreamedFromTheStart(ChildProcess& monitor, int times)
{
    return WaitUntil([&] { return Occurrences(monitor.Stdout(), " ints=[1] ") >= times; });
}

} // namespace qorvrtest
