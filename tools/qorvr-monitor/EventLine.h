#pragma once

#include <string>
#include <vector>

// What qorvr-monitor prints of one device event, and the two ways it prints it.
struct EventLine {
    int seconds = 0;
    int subSeconds = 0; // microseconds
    std::string device;
    std::string kind;
    int number = 0;
    int reference = 0;
    long identifier = 0;
    std::vector<int> integers;
    std::vector<int> booleans;
    std::vector<double> doubles;
};

// "12.000345 SimDevice Counter#1 ref=3 id=17 ints=[5] bools=[] doubles=[]",
// the doubles with six significant digits, control characters of the names
// as \xNN.
std::string FormatText(const EventLine& line);

// One JSON object on one line: time (seconds, exact to the microsecond),
// device, kind, number, ref, id, ints, bools (0 or 1 each), doubles. Doubles
// read back to the same value; NaN and the infinities, which JSON cannot
// write, are null.
std::string FormatJson(const EventLine& line);

// A name as a daemon sent it, but no raw control character reaches the
// terminal: those show as \xNN.
std::string TextName(const std::string& text);

// A JSON string literal: quotes, backslashes and control characters escaped,
// bytes that are not UTF-8 replaced by U+FFFD, so that every line parses.
std::string JsonString(const std::string& text);

// The shortest decimal text that reads back as exactly this double; "null"
// for NaN and the infinities.
std::string JsonDouble(double value);

// The stamp as seconds with six decimals, exactly seconds + subSeconds / 10^6.
std::string StampText(int seconds, int subSeconds);
