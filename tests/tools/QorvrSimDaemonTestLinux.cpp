// qorvr-simdaemon's case that needs a killed process's sockets closed at
// once: under Wine, wineserver may hold a listener of a process ended by
// TerminateProcess open for minutes, its queue filling with connects.
#include "SimDaemonPeers.h"

#include <gtest/gtest.h>

using namespace simdaemontest;

TEST(QorvrSimDaemon, KilledDaemonIsDroppedAtTheNextEnumeration)
{
    ChildProcess broker;
    int brokerPort = StartBroker(broker);
    ASSERT_GT(brokerPort, 0) << broker.Stderr();
    ChildProcess staying, killed;
    ASSERT_TRUE(StartDaemon(staying, brokerPort, "Staying")) << staying.Stderr();
    ASSERT_TRUE(StartDaemon(killed, brokerPort, "Killed")) << killed.Stderr();
    std::optional<std::vector<Listed>> listed = EnumerateBroker(brokerPort);
    ASSERT_TRUE(listed.has_value());
    EXPECT_EQ(listed->size(), 2u);

    killed.Kill();
    listed = EnumerateBroker(brokerPort);
    ASSERT_TRUE(listed.has_value());
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0].name, "Staying");
}
