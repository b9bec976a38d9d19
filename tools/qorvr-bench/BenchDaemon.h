#pragma once

#include "BenchRecords.h"
#include "QORVRThreadedDaemon.h"

#include <string>
#include <vector>

namespace qorvrbench {

// A daemon of the bench, run on a thread of the bench: one kind, "Bench",
// with the integers and doubles of a record shape. Records carry a counter,
// or, for kStampShape, the monotonic time (QORGetCurrentTime) at which each
// is written, so that the host can take the one-way time.
class BenchDaemon : public QORVRThreadedDaemon {
public:
    // rate: records per second, 0 for back to back.
    BenchDaemon(const RecordShape& shape, const std::string& name, float rate);
    ~BenchDaemon() override;

    // Starts the loop and waits until the daemon has declared itself; its
    // own port, or -1 (with the reason in error) when it did not within the
    // time.
    int StartAndWaitForPort(int milliseconds, std::string* error);
    // The same, and then waits until the broker lists the daemon, so that a
    // device manager made afterwards finds it. False, with the reason.
    bool StartAndWaitUntilListed(int milliseconds, std::string* error);

    void EnumerateEvents() override;
    int SendEvent() override;

private:
    RecordShape _shape;
    std::string _name;
    bool _stamps;
    // Touched by the loop's thread only.
    int _reference = -1;
    int _counter = 0;
};

} // namespace qorvrbench
