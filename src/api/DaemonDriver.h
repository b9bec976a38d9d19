#pragma once

#include "QORVRThreadedDaemon.h"

namespace qorvr::detail {

class DaemonCore;

// The classic threaded daemon under a qorvr::Daemon: its driver calls
// (EnumerateEvents, SendEvent on GetClientSocket()) go to the core, and it
// tells the core how the declaration went and when a stream begins and ends.
class DaemonDriver : public QORVRThreadedDaemon {
public:
    explicit DaemonDriver(DaemonCore& core) : _core(core) {}
    // The loop calls SendEvent until Stop returns.
    ~DaemonDriver() override { Stop(); }

    void EnumerateEvents() override;
    int SendEvent() override;
    void BeginEvents() override;
    int Declare(int undeclare) override;
    void MainLoop() override;

private:
    DaemonCore& _core;
};

} // namespace qorvr::detail
