#pragma once

// Whether the broker lists a daemon as hosts will see it: the classic broker
// enumeration, read by the daemon itself after it declares. The broker
// answers every declaration "OK", also one it ignores (a declared host that
// does not name the sender, a port its probe cannot reach), so only the
// enumeration tells a daemon that hosts can find it.

class QORSockets;

namespace QORBrokerListing {

enum Verdict {
    kListed,
    kNotListed, // the whole list came, without the daemon
    kUnknown,   // no broker, a broken or cut-off list: nothing is known
};

// More entries than this end the reading: a broker that lists without end
// tells nothing.
constexpr int kMaxEntries = 100000;

// On a connected (and, with a token, proven) broker socket: asks for the
// list and looks for the entry (name cut as the broker keeps it, host and
// port exactly).
Verdict Find(QORSockets& broker, const char* name, const char* host, int port);

} // namespace QORBrokerListing
