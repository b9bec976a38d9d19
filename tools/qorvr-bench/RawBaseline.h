#pragma once

#include "BenchRecords.h"

#include <string>
#include <vector>

namespace qorvrbench {

// The raw TCP ceiling: the same exchange as a value stream (the host sends
// "ORVIX" and "START", the daemon writes records, the host answers "OK" to
// each, then "STOP"), byte for byte, written with plain sockets (the socket
// seam's calls: on Linux the POSIX calls themselves) on loopback. The daemon
// side writes from a thread of its own; the host side reads on the calling
// thread.

struct RawPingPongResult {
    bool ok = false;
    std::string error;
    long long records = 0;   // records counted in the measured span
    double seconds = 0.0;    // the measured span
    double recordsPerSecond = 0.0;
    double hostCpuMicrosecondsPerRecord = 0.0; // the reading thread's CPU
};

// Unpaced stop-and-wait: the daemon side writes the next record as soon as
// the answer to the previous one has come, for about the given time.
RawPingPongResult RunRawPingPong(const RecordShape& shape, double seconds);

// Unpaced one-way: the daemon side writes records back to back and reads
// nothing; the host side reads in large chunks and answers nothing (the
// ceiling of a pipelined stream). Host CPU is the reading thread's.
RawPingPongResult RunRawOneWayStream(const RecordShape& shape, double seconds);

struct RawOneWayResult {
    bool ok = false;
    std::string error;
    // Arrival time minus the stamp in the record, in microseconds, one per
    // record (the first record, which meets a cold connection, is left out).
    std::vector<double> oneWayMicroseconds;
    // The reading thread's CPU over the stream, in % of one core: what the
    // host side of a plain socket costs at that rate.
    double hostCpuPercent = 0.0;
};

// How the host side waits for a record: in a blocking recv (the plain
// reader), or in poll followed by a recv that does not block, as a main
// loop that reads the stream waits (in its epoll set on Linux).
enum class RawWait { InRecv, BeforeRecv };

// Paced at rateHz: the daemon side stamps the monotonic clock into each
// record (kStampShape) just before it writes it; the host side takes the
// clock once the whole record has arrived. One-way: the host side answers
// nothing, as a pipelined stream's host between its acknowledgements, so
// TCP acknowledges each record from inside the reader's recv.
RawOneWayResult RunRawOneWay(int rateHz, double seconds, RawWait wait = RawWait::InRecv);

// The same paced records, each answered "OK" before the next is written, as
// a classic stream's host does: the answer carries TCP's acknowledgement,
// after the record is in hand.
RawOneWayResult RunRawPacedPingPong(int rateHz, double seconds);

// The one-way stream read by a render loop at frameHz: once a frame, all
// that came is read without blocking, then the loop sleeps to the next
// frame. Its CPU is a render loop's own pace and reads, the platform's
// share of a host read in a render loop.
RawOneWayResult RunRawOneWayByFrames(int rateHz, int frameHz, double seconds);

} // namespace qorvrbench
