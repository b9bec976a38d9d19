// The simulated device behind qorvr-simdaemon: its kinds and the values of its records.

#include "SimDevice.h"

#include "QORSockets.h"

#include <strings.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <sstream>

namespace {

struct KindShape {
    const char* name;
    const char* option;
    int integers;
    int booleans;
    int doubles;
};

// Indexed by SimDevice::Kind, so the rows must keep the order of its values; ParseKinds also casts
// a row number back to a Kind. The counts are announced in Enumerate and must match what
// NextRecord fills in, such as 7 doubles for the tracker.
constexpr KindShape kShapes[] = {
    {"Tracker", "tracker", 0, 0, 7},
    {"Buttons", "buttons", 0, 2, 0},
    {"Counter", "counter", 1, 0, 0},
};

const KindShape& ShapeOf(SimDevice::Kind kind)
{
    return kShapes[kind];
}

constexpr double kSecondsPerTurn = 4.0;

} // namespace

// Sizes _references from _kinds, as the parameter has been moved from by then. The list must not
// be empty, because NextRecord divides by its size; ParseKinds refuses an empty one.
SimDevice::SimDevice(std::vector<Kind> kinds) : _kinds(std::move(kinds)), _references(_kinds.size(), 0) {}

const char* SimDevice::KindName(Kind kind)
{
    return ShapeOf(kind).name;
}

// "tracker,counter" gives these two kinds in that order, which is also the order of the records.
// After an error, kinds may hold the items before the bad one.
bool SimDevice::ParseKinds(const std::string& list, std::vector<Kind>* kinds, std::string* error)
{
    kinds->clear();
    std::stringstream items(list);
    std::string item;
    while (std::getline(items, item, ',')) {
        bool known = false;
        for (int k = 0; k < 3; ++k) {
            // Any case: every output writes the kinds as Tracker, Buttons, Counter.
            if (::strcasecmp(item.c_str(), kShapes[k].option) != 0)
                continue;
            known = true;
            for (Kind taken : *kinds) {
                if (taken == k) {
                    *error = "option '--kinds' names the kind '" + item + "' twice";
                    return false;
                }
            }
            kinds->push_back(static_cast<Kind>(k));
        }
        if (!known) {
            *error = "option '--kinds' takes tracker, buttons or counter, not '" + item + "'";
            return false;
        }
    }
    // getline yields no item for an empty list or after a final comma, so the loop misses both. An
    // empty item in the middle, as in "tracker,,counter", fails inside it.
    if (kinds->empty() || (!list.empty() && list.back() == ',')) {
        *error = "option '--kinds' takes a comma-separated list of tracker, buttons, counter, not '" + list + "'";
        return false;
    }
    return true;
}

// Announces a kind and reads its reference before the next one, storing it at the kind's own
// index. _referencesKnown turns true only once the closing word went out without failure; until
// then SendNextRecord sends no records.
bool SimDevice::Enumerate(QORSockets& socket)
{
    _referencesKnown = false;
    socket << "EVENT";
    for (size_t i = 0; i < _kinds.size(); ++i) {
        const KindShape& shape = ShapeOf(_kinds[i]);
        socket << shape.name << shape.integers << shape.booleans << shape.doubles;
        int reference = 0;
        socket >> reference;
        if (socket.HasFailed())
            return false;
        _references[i] = reference;
    }
    socket << "END_EVENT";
    socket.Flush();
    _referencesKnown = !socket.HasFailed();
    return _referencesKnown;
}

void SimDevice::BeginStream(double nowSeconds)
{
    _streamStart = nowSeconds;
    _nextKind = 0;
    _counter = 0;
}

// Takes the kinds in turn, one per call, with time counted from BeginStream.
SimDevice::Record SimDevice::NextRecord(double nowSeconds)
{
    Kind kind = _kinds[_nextKind];
    _nextKind = (_nextKind + 1) % _kinds.size();
    double t = nowSeconds - _streamStart;
    Record record{kind, {}, {}, {}};
    switch (kind) {
    case kTracker: {
        // One turn takes 4 s. At t = 1 the angle is a quarter turn: position (0, 0, 1), rotation
        // (0, -0.707107, 0, 0.707107), with the cosine of the half angle last.
        double angle = 2.0 * std::numbers::pi * t / kSecondsPerTurn;
        // Facing along the circle: a turn of the same angle about y.
        record.doubles = {std::cos(angle), 0.0, std::sin(angle),
                          0.0, -std::sin(angle / 2.0), 0.0, std::cos(angle / 2.0)};
        break;
    }
    case kButtons: {
        // The two buttons count seconds in binary, the first being the low bit: 0 0, 1 0, 0 1, 1
        // 1, then again from the start.
        long long second = static_cast<long long>(std::floor(t));
        record.booleans = {second % 2 == 1 ? 1 : 0, (second / 2) % 2 == 1 ? 1 : 0};
        break;
    }
    case kCounter:
        record.integers = {++_counter};
        break;
    }
    return record;
}

int SimDevice::SendNextRecord(QORSockets& socket, double nowSeconds)
{
    char answer[64];
    // Without references a -1 goes out instead of a record. The answer is still read to keep the
    // exchange in step, and neither the turn nor the counter moves.
    if (!_referencesKnown) {
        socket << -1;
        socket >> answer;
        return 0;
    }
    // Read before NextRecord, which moves _nextKind on; afterwards it would pick the reference of
    // the following kind.
    size_t index = _nextKind;
    Record record = NextRecord(nowSeconds);
    socket << _references[index];
    for (int value : record.integers)
        socket << value;
    for (int value : record.booleans)
        socket << value;
    for (double value : record.doubles)
        socket << value;
    socket >> answer;
    return std::strcmp(answer, "OK") == 0 ? 1 : 0;
}

// Gives lines such as "Buttons 1 0" or "Counter 3", with doubles to six decimals.
std::string SimDevice::Describe(const Record& record)
{
    std::string line = KindName(record.kind);
    char number[32];
    for (int value : record.integers)
        line.append(" ").append(std::to_string(value));
    for (int value : record.booleans)
        line.append(" ").append(std::to_string(value));
    for (double value : record.doubles) {
        std::snprintf(number, sizeof number, " %.6f", value);
        line += number;
    }
    return line;
}
