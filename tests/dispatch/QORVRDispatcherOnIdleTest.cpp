// The on-idle dispatcher in a host whose main loop is this test, against the
// real broker and daemon programs: what its device callbacks receive.

#include "QORVRDispatcherOnIdle.h"

#include "QORDaemonConnection.h"
#include "QORDeviceManager.h"
#include "QORVRDeviceEvent.h"

#include "DispatchTestHost.h"
#include "SimulatedHost.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

using namespace dispatchtest;

using DispatcherOnIdleTest = SimulatedHost;

TEST_F(DispatcherOnIdleTest, CounterCallbackReceivesEveryValueOnceAndInOrder)
{
    StartDevices("1000", "50");
    Recorder recorder;
    Held<QORVRDispatcherOnIdle> dispatcher(new QORVRDispatcherOnIdle());
    const int id = dispatcher->AddDeviceCallback(&recorder, counter, DeviceMethod(), nullptr);
    ASSERT_GT(id, 0);

    constexpr int kCount = 1500;
    ASSERT_TRUE(Pump([&] { return recorder.LastValue() >= kCount; })) << devices.Output();

    const std::vector<int> values = recorder.Values();
    EXPECT_EQ(1, values.front());
    EXPECT_TRUE(IsConsecutive(values)) << "values lost, repeated or out of order";
    // Many dispatches, each called only with something new.
    EXPECT_GE(recorder.calls.size(), 20u);
    for (size_t i = 0; i < recorder.calls.size(); ++i) {
        EXPECT_FALSE(recorder.calls[i].empty()) << "call " << i;
        EXPECT_TRUE(recorder.notifications[i]);
        EXPECT_TRUE(recorder.firstIsCurrent[i]) << "a call's notification stands on its newest event";
    }
}

TEST_F(DispatcherOnIdleTest, TwoKindsWalkFromNewestToOlderInStrictlyDecreasingTime)
{
    // Back to back, so that most calls hold events of both kinds: read by a
    // thread, which takes the records while the callbacks run (a classic
    // stream read on the main loop brings one record a turn).
    QORDeviceManager::SetReading(QORDaemonConnection::ThreadReading);
    StartDevices("200", "0");
    Recorder recorder;
    Held<QORVRDispatcherOnIdle> dispatcher(new QORVRDispatcherOnIdle());
    ASSERT_GT(dispatcher->AddDeviceCallback(&recorder, trackerAndButtons, DeviceMethod(), nullptr), 0);

    const int trackerReference = tracker[1].GetReference();
    const int buttonsReference = buttons[1].GetReference();
    size_t mixedCalls = 0;
    ASSERT_TRUE(Pump([&] {
        mixedCalls = 0;
        for (const auto& walk : recorder.calls) {
            std::set<int> kinds;
            for (const Walked& one : walk)
                kinds.insert(one.reference);
            mixedCalls += kinds.size() == 2;
        }
        return recorder.calls.size() >= 30 && mixedCalls >= 3;
    })) << devices.Output();

    std::set<long> seen;
    const Walked* olderCallNewest = nullptr;
    for (size_t i = 0; i < recorder.calls.size(); ++i) {
        const std::vector<Walked>& walk = recorder.calls[i];
        ASSERT_FALSE(walk.empty()) << "call " << i;
        for (size_t k = 0; k < walk.size(); ++k) {
            EXPECT_TRUE(walk[k].reference == trackerReference || walk[k].reference == buttonsReference);
            EXPECT_TRUE(seen.insert(walk[k].identifier).second) << "an event delivered twice";
            if (k > 0) {
                EXPECT_LT(walk[k].stamp, walk[k - 1].stamp) << "call " << i << ", step " << k;
            }
        }
        // A call walks only what is newer than everything it was given before.
        if (olderCallNewest) {
            EXPECT_LT(olderCallNewest->stamp, walk.back().stamp) << "call " << i;
        }
        olderCallNewest = &walk.front();
    }
}
