#pragma once

// The kinds of events a driver listed, learnt once by playing the host's side
// of the kind enumeration against the driver's EnumerateEvents, so that the
// daemon can list them to any number of hosts and read the driver's records.

#include "QORVRWireBuffer.h"

#include <string>
#include <vector>

class QORVRKindList {
public:
    struct Kind {
        // The kind's name and its three counts, as the driver wrote them.
        std::string entryBytes;
        int integers = 0;
        int booleans = 0;
        int doubles = 0;
    };
    enum State { kListening, kReadable, kUnreadable };

    // The reference the daemon gives a kind inside itself: its position, from 1.
    static int InternalReference(size_t index) { return int(index) + 1; }

    // Takes what the driver wrote during its enumeration; appends to answers
    // the reference the driver waits for after each kind. Moves to
    // kUnreadable when the bytes are not a kind list.
    void Feed(const char* bytes, size_t count, std::string* answers);
    // The driver's enumeration is over (it closed its end): kReadable when it
    // wrote a whole list, kUnreadable otherwise.
    void Finish();
    State GetState() const { return _state; }
    const std::vector<Kind>& GetKinds() const { return _kinds; }
    // Everything the driver wrote, for a list the daemon cannot read.
    const std::string& GetDriverBytes() const { return _driverBytes; }

    // The byte length of a whole record of the kind with that internal
    // reference (its reference token included); 0 when no kind has it.
    size_t RecordLength(int internalReference) const;
    // True when the record's values have the kind's token types.
    bool RecordIsWellFormed(const char* record, size_t length) const;

    // Past these the list is not taken as one: they bound what a driver can
    // make the daemon hold and what one record may weigh.
    static constexpr size_t kMaxKinds = 100000;
    static constexpr int kMaxValuesPerKind = 1 << 16;
    static constexpr size_t kMaxDriverBytes = 16u << 20;

private:
    void Parse(std::string* answers);
    [[nodiscard]] bool TakeKindCounts(Kind* kind);
    void MarkUnreadable();

    State _state = kListening;
    bool _headerSeen = false;
    bool _endSeen = false;
    std::vector<Kind> _kinds;
    QORVRWireInput _input;
    std::string _driverBytes;
};
