// Serving a test's host main loop until a condition holds, and finding its devices.

#include "HostLoop.h"

#include "QORApplication.h"
#include "QORDeviceManager.h"

#include "WaitUntil.h"

namespace qorvrtest {

bool PumpUntil(QORApplication& application, const std::function<bool()>& condition,
               std::chrono::milliseconds deadline)
{
    return WaitUntil(
        [&] {
            application.ProcessEvents(20);
            return condition();
        },
        deadline);
}

int DeviceNamed(QORDeviceManager* manager, const char* name)
{
    QORRawCollint ids = manager->GetDeviceIdList();
    for (int i = 1; i <= ids.Size(); ++i)
        if (manager->GetDeviceName(ids[i]) == name)
            return ids[i];
    return -1;
}

} // namespace qorvrtest
