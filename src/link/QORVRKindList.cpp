// The kind list a driver wrote, and the shape of its records.
#include "QORVRKindList.h"

#include <cstring>

// Turns what a driver writes while enumerating into a table of kinds, then uses that table to
// measure and check its records. Each Feed stores the bytes twice: as a raw copy, and as parser
// input that Parse eats token by token. Parse expects the "EVENT" header, then a name and three
// counts per kind, until END_EVENT. It stops wherever a token is incomplete and resumes on the
// next Feed. Finish settles the state, and a failure at any point empties the table.
void QORVRKindList::Feed(const char* bytes, size_t count, std::string* answers)
{
    if (_state != kListening)
        return;
    if (_driverBytes.size() + count > kMaxDriverBytes) {
        MarkUnreadable();
        return;
    }
    _driverBytes.append(bytes, count);
    _input.Append(bytes, count);
    Parse(answers);
}

void QORVRKindList::Parse(std::string* answers)
{
    char word[64];
    while (_state == kListening && !_endSeen && _input.Size() > 0) {
        if (!_headerSeen) {
            QORVRWireInput::Result result = _input.TakeString(word, sizeof word);
            if (result == QORVRWireInput::kNeedMore)
                return;
            if (result == QORVRWireInput::kBroken || std::strcmp(word, "EVENT") != 0) {
                MarkUnreadable();
                return;
            }
            _headerSeen = true;
            continue;
        }
        // A name, its counts, all buffered before anything is taken.
        size_t mark = _input.Mark();
        std::string name;
        QORVRWireInput::Result result = _input.TakeToken(&name);
        if (result == QORVRWireInput::kNeedMore)
            return;
        if (result == QORVRWireInput::kBroken || name[0] != char(kQORVRStringType)) {
            MarkUnreadable();
            return;
        }
        // 14 bytes in all: the type byte, four length bytes and the nine characters of END_EVENT.
        if (name.size() == 5 + 9 && std::memcmp(name.data() + 5, "END_EVENT", 9) == 0) {
            _endSeen = true;
            return;
        }
        Kind kind;
        kind.entryBytes = name;
        // The name is already taken here, so it is put back until all 15 bytes of the counts are
        // in; the next Feed then reads the entry again from its name.
        if (_input.Size() < 3 * kQORVRIntTokenSize) {
            _input.Rewind(mark);
            return;
        }
        kind.entryBytes.append(_input.Data(), 3 * kQORVRIntTokenSize);
        // TakeKindCounts reads the counts from the tail of entryBytes, so they must be appended
        // before this call.
        if (!TakeKindCounts(&kind) || _kinds.size() >= kMaxKinds) {
            MarkUnreadable();
            return;
        }
        _input.Consume(3 * kQORVRIntTokenSize);
        _kinds.push_back(kind);
        QORVRAppendInt(answers, InternalReference(_kinds.size() - 1));
    }
}

bool QORVRKindList::TakeKindCounts(Kind* kind)
{
    QORVRWireInput counts;
    counts.Append(kind->entryBytes.data() + kind->entryBytes.size() - 3 * kQORVRIntTokenSize,
                  3 * kQORVRIntTokenSize);
    int32_t values[3] = {0, 0, 0};
    for (int32_t& value : values) {
        if (counts.TakeInt(&value) != QORVRWireInput::kTaken || value < 0 || value > kMaxValuesPerKind)
            return false;
    }
    kind->integers = values[0];
    kind->booleans = values[1];
    kind->doubles = values[2];
    return true;
}

void QORVRKindList::Finish()
{
    if (_state != kListening)
        return;
    // Bytes left behind the end marker make the list unreadable, as does a missing marker.
    if (_endSeen && _input.Size() == 0)
        _state = kReadable;
    else
        MarkUnreadable();
}

void QORVRKindList::MarkUnreadable()
{
    _state = kUnreadable;
    // With no kinds left, RecordLength gives 0 for any reference.
    _kinds.clear();
    _input.Clear();
}

size_t QORVRKindList::RecordLength(int internalReference) const
{
    if (internalReference < 1 || size_t(internalReference) > _kinds.size())
        return 0;
    const Kind& kind = _kinds[internalReference - 1];
    // With 2 integers, 1 boolean and 3 doubles: 5 * (1 + 2 + 1) + 9 * 3 = 47 bytes.
    return kQORVRIntTokenSize * (1 + size_t(kind.integers) + kind.booleans) + kQORVRDoubleTokenSize * kind.doubles;
}

bool QORVRKindList::RecordIsWellFormed(const char* record, size_t length) const
{
    if (length < kQORVRIntTokenSize || static_cast<unsigned char>(record[0]) != kQORVRIntType)
        return false;
    const int32_t reference = QORVRIntTokenValue(record);
    // An unknown reference fails here too, its length being 0 while the record has at least 5
    // bytes. Past this test the index below and both loops stay in bounds.
    if (RecordLength(reference) != length)
        return false;
    const Kind& kind = _kinds[reference - 1];
    size_t offset = kQORVRIntTokenSize;
    // Booleans travel as int tokens, so they are checked together with the integers.
    for (int i = 0; i < kind.integers + kind.booleans; ++i, offset += kQORVRIntTokenSize) {
        if (static_cast<unsigned char>(record[offset]) != kQORVRIntType)
            return false;
    }
    for (int i = 0; i < kind.doubles; ++i, offset += kQORVRDoubleTokenSize) {
        if (static_cast<unsigned char>(record[offset]) != kQORVRDoubleType)
            return false;
    }
    return true;
}
