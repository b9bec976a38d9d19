// The port blocks tests put their brokers on: above every port the system
// hands out by more than a daemon's reach, and never held twice at once, so
// the daemons of two tests never take ports among each other's.
#include "PortBlock.h"

#include "QORVRDaemon.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <vector>

using namespace qorvrtest;

TEST(PortBlock, BlocksLieAboveTheSystemsPortsAndAreNeverHeldTwice)
{
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    int low = 0;
    int high = 0;
    range >> low >> high;
    std::vector<std::unique_ptr<PortBlock>> blocks;
    std::set<int> firsts;
    for (int i = 0; i < 8; ++i) {
        blocks.push_back(std::make_unique<PortBlock>());
        if (!blocks.back()->IsHeld())
            GTEST_SKIP() << "no free port block here (the system hands out ports up to " << high << ")";
        const int first = blocks.back()->BrokerPort();
        EXPECT_GT(first, high + QORVRDaemon::kOwnPortTries);
        EXPECT_LE(first + PortBlock::Size() - 1, 65535);
        for (int other : firsts)
            EXPECT_GE(std::abs(first - other), PortBlock::Size()) << first << " and " << other;
        firsts.insert(first);
    }
}
