#pragma once

// The host application of the fault tests, in the test process or in a child
// (FaultRoles.h): an on-idle dispatcher whose device callbacks record every
// event they are handed on the main loop, and look-ups of devices and kinds.

#include "QORApplication.h"
#include "QORBaseUnknown.h"
#include "QORListValQORVRDeviceEvent.h"
#include "QORTimeValue.h"

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

class QORDeviceManager;
class QORNotification;
class QORVRDispatcherOnIdle;

namespace faulttest {

// One event as the application received it.
struct Seen {
    std::string kind;
    int deviceId = 0;
    QORTimeValue stamp{0, 0};
    std::vector<int> integers;
};

// Holds the device manager (so the broker must be known, through
// QORDeviceBroker, before it is made) and its dispatcher, and gives both back
// when it goes. Main thread only.
class FaultHost : public QORBaseUnknown {
public:
    explicit FaultHost(QORApplication& application);
    ~FaultHost() override;

    QORDeviceManager* Manager() const { return _manager; }

    // A device callback for the kinds (its identifier, above 0), or 0 when
    // the dispatcher refused them.
    int Follow(QORListValQORVRDeviceEvent kinds);
    void Forget(int follower);
    void ForgetAll();
    // What the follower was handed, oldest first.
    const std::vector<Seen>& SeenBy(int follower) { return _seen[follower]; }
    size_t CountOf(int follower, const std::string& kind);

    // Serves the main loop until the condition holds; false when the
    // deadline passed first.
    bool PumpUntil(const std::function<bool()>& condition,
                   std::chrono::milliseconds deadline = std::chrono::seconds(90));
    // Until the follower has been handed count more events of the kind.
    bool SeeMore(int follower, const std::string& kind, size_t count);

    // The identifier of the first device of that name; -1 when none.
    int DeviceNamed(const char* name);
    // The prototypes of the kinds of that name on the device (empty list
    // when none).
    QORListValQORVRDeviceEvent KindOf(int deviceId, const char* kind);
    int DeviceCount();

    void OnDeviceEvent(const char*, void*, QORNotification* notification, void*, int follower);

private:
    QORApplication& _application;
    QORDeviceManager* _manager = nullptr;
    QORVRDispatcherOnIdle* _dispatcher = nullptr;
    std::vector<int> _followers;
    std::map<int, std::vector<Seen>> _seen;
};

// The integers of the records of that kind, one per record (records without
// integers are skipped).
std::vector<int> FirstIntegers(const std::vector<Seen>& seen, const std::string& kind);
// 1, 2, 3, ... with no gap and no repeat.
bool CountsUpFromOne(const std::vector<int>& values);

} // namespace faulttest
