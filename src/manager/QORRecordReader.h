// The records of a value stream taken out of the bytes read so far, without waiting for more.
#pragma once

#include <cstddef>
#include <vector>

struct QORDaemonEventKind;

// Parses a value stream token by token from whatever bytes have come, so a
// reader that must never block (the main loop) can take each record as soon
// as its last byte is there: a record split across reads waits, half parsed,
// for the rest. Values go into the owner's arrays, sized at enumeration for
// every declared kind. One reader per stream; Reset starts a new stream.
class QORRecordReader {
public:
    enum Result {
        NeedMore,          // every whole token is taken; the rest has not come
        RecordTaken,       // a record is complete: Kind() and the arrays hold it
        UnknownReference,  // also the daemon's end marker, -1
        Broken,            // a token of the wrong type
    };

    QORRecordReader(const std::vector<QORDaemonEventKind*>& kindByReference, std::vector<int>& integers,
                    std::vector<int>& booleans, std::vector<double>& doubles);

    void Reset();
    // Parses from the bytes given, at most up to the end of one record;
    // *used says how many bytes it took.
    Result Take(const unsigned char* bytes, size_t count, size_t* used);
    // The kind of the record just taken.
    const QORDaemonEventKind* Kind() const { return _taken; }
    // 1 while a record has begun and is not complete.
    int InRecord() const { return _kind ? 1 : 0; }

    // Single tokens, for the stream's opening answer: NeedMore, RecordTaken
    // (the token is read) or Broken. A string longer than size-1 bytes breaks.
    static Result TakeInt(const unsigned char* bytes, size_t count, size_t* used, int* value);
    static Result TakeString(const unsigned char* bytes, size_t count, size_t* used, char* text, size_t size);

private:
    // The next value of the current record into its array.
    Result TakeValue(const unsigned char* bytes, size_t count, size_t* used);

    const std::vector<QORDaemonEventKind*>& _kindByReference;
    std::vector<int>& _integers;
    std::vector<int>& _booleans;
    std::vector<double>& _doubles;
    const QORDaemonEventKind* _kind = nullptr;  // the record being read
    const QORDaemonEventKind* _taken = nullptr; // the record last completed
    int _valueIndex = 0;
};
