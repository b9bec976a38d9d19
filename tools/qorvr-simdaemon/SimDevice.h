#pragma once

#include <string>
#include <vector>

class QORSockets;

// The simulated device behind qorvr-simdaemon: its kinds of events, the
// values of each record, and the two exchanges a daemon has with the host
// (the kind enumeration and the records of a stream).
//
//   "Tracker"  7 doubles: position x, y, z on a circle of radius 1 in the x-z
//              plane, one turn every 4 s of stream time, then a unit
//              orientation quaternion x, y, z, w (the tracker faces along
//              the circle).
//   "Buttons"  2 booleans: button 1 pressed during odd seconds of stream
//              time, button 2 during odd pairs of seconds.
//   "Counter"  1 integer: 1, 2, 3, ... over the Counter records of a stream.
//
// The records of a stream cycle through the kinds in their declared order.
class SimDevice {
public:
    enum Kind { kTracker, kButtons, kCounter };

    struct Record {
        Kind kind;
        std::vector<int> integers;
        std::vector<int> booleans;
        std::vector<double> doubles;
    };

    explicit SimDevice(std::vector<Kind> kinds);

    // "tracker,buttons,counter" (any non-empty subset, each once, in the
    // order given, the names in any case) into kinds; false, with a message in error, otherwise.
    static bool ParseKinds(const std::string& list, std::vector<Kind>* kinds, std::string* error);
    static const char* KindName(Kind kind);

    // Writes the kind list on the socket and keeps the host's reference for
    // each kind. False when the stream failed on the way.
    bool Enumerate(QORSockets& socket);
    // A new stream: stream time and Counter values start again.
    void BeginStream(double nowSeconds);
    // The next record of the stream, at that time.
    Record NextRecord(double nowSeconds);
    // Writes the next record, tagged with its kind's reference, and reads the
    // host's answer: 1 when it is "OK". Without a successful enumeration there
    // is no reference to tag a record with: the end marker (-1) goes instead,
    // and 0 ends the stream.
    int SendNextRecord(QORSockets& socket, double nowSeconds);
    // One line of text for the record: "Counter 7", "Buttons 1 0", ...
    static std::string Describe(const Record& record);

private:
    std::vector<Kind> _kinds;
    std::vector<int> _references;
    bool _referencesKnown = false;
    double _streamStart = 0.0;
    size_t _nextKind = 0;
    int _counter = 0;
};
