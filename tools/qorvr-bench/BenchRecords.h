#pragma once

#include <cstddef>

namespace qorvrbench {

// The shape of one kind of record as it goes over the wire: the kind's
// reference, then its integers, then its doubles (no booleans in the bench).
struct RecordShape {
    const char* key;   // JSON key: "int_1"
    const char* label; // table column: "1 int"
    int integers;
    int doubles;
};

// The records of the throughput runs.
inline constexpr RecordShape kThroughputShapes[] = {
    {"int_1", "1 int", 1, 0},
    {"double_7", "7 doubles", 0, 7},
    {"double_64", "64 doubles", 0, 64},
};

// The record of the latency runs: the sender's monotonic time (the two
// members of QORTimeValue: seconds, microseconds) stamped just before it is
// written.
inline constexpr RecordShape kStampShape = {"stamp", "2 ints (send time)", 2, 0};

// Token sizes of the wire framing: a type byte and the payload.
inline constexpr size_t kIntTokenBytes = 5;
inline constexpr size_t kDoubleTokenBytes = 9;
// The answer "OK": 'S', length 2, "OK".
inline constexpr size_t kAnswerBytes = 7;

// The bytes of one record of the shape, its reference included.
constexpr size_t RecordBytes(const RecordShape& shape)
{
    return kIntTokenBytes * (1 + static_cast<size_t>(shape.integers)) +
           kDoubleTokenBytes * static_cast<size_t>(shape.doubles);
}

} // namespace qorvrbench
