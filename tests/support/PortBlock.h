#pragma once

// A run of ports for one test's broker and the own ports of its daemons,
// which no daemon of another test can take while the block is held.
//
// A daemon takes the first free port of the QORVRDaemon::kOwnPortTries above
// its broker's. With brokers on ports the system hands out, the ranges of two
// tests overlap now and then, and a port one test's daemon gave up (killed,
// say) may be taken by another test's daemon: the first test's host or
// broker then reaches a stranger there. Blocks lie above the system's range
// (ip_local_port_range) by more than a daemon's reach, where nothing the
// system hands out, and no daemon of a broker on such a port, can come; and
// each is claimed by binding one port past its end (exclusively, not
// listening), so that two tests, of this build tree or another, never hold
// the same block.

namespace qorvrtest {

class PortBlock {
public:
    // Claims a free block; IsHeld says whether one was found.
    PortBlock();
    ~PortBlock();
    PortBlock(const PortBlock&) = delete;
    PortBlock& operator=(const PortBlock&) = delete;

    bool IsHeld() const { return _claim >= 0; }
    // The block's first port, for the broker; 0 when none is held.
    int BrokerPort() const { return _first; }

    // Ports in a block: the broker's, its daemons' own, and the claim.
    static int Size();

private:
    bool Claim(int first);

    int _claim = -1;
    int _first = 0;
};

} // namespace qorvrtest
