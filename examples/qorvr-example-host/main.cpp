// qorvr-example-host: the smallest host application, to copy into your own.
//
//   qorvr-example-host [DEVICE KIND [COUNT]]
//
// Finds the kind of events KIND (default "Dial") of the device DEVICE
// (default "ExampleDevice"), registers a callback for it, and runs the main
// loop until the callback has printed COUNT events (default 10).

#include "QORVR.h"

#include <cstdio>
#include <cstdlib>

// Device callbacks are member functions of a QORBaseUnknown-derived class.
class EventPrinter : public QORBaseUnknown {
public:
    explicit EventPrinter(int wanted) : _wanted(wanted) {}

    // Called on the main loop when new events of the kind have arrived; the
    // notification walks exactly those, here from the oldest to the newest.
    void OnDeviceEvent(const char*, void*, QORNotification* notification, void*, int)
    {
        auto* events = static_cast<QORVRNotification*>(notification);
        for (QORVRDeviceEvent* event = events->Oldest(); event && _printed < _wanted; event = events->Newer()) {
            std::printf("%s", static_cast<const char*>(event->GetEventName()));
            for (int i = 0; i < event->GetIntegerSize(); ++i)
                std::printf(" %d", event->GetIntegerValue()[i]);
            for (int i = 0; i < event->GetBooleanSize(); ++i)
                std::printf(" %s", event->GetBooleanValue()[i] ? "on" : "off");
            for (int i = 0; i < event->GetDoubleSize(); ++i)
                std::printf(" %g", event->GetDoubleValue()[i]);
            std::printf("\n");
            ++_printed;
        }
        std::fflush(stdout);
        if (_printed >= _wanted)
            QORApplication::MainApplication()->Exit(0);
    }

private:
    int _wanted;
    int _printed = 0;
};

int main(int argc, char** argv)
{
    const char* device = argc > 2 ? argv[1] : "ExampleDevice";
    const char* kind = argc > 2 ? argv[2] : "Dial";
    int wanted = argc > 3 ? std::atoi(argv[3]) : 10;
    if (argc == 2 || argc > 4 || wanted < 1) {
        std::fprintf(stderr, "Usage: %s [DEVICE KIND [COUNT]]\n", argv[0]);
        return 2;
    }
    QORApplyDefaultBrokerPort(); // QORDeviceBroker, else the services file, else 7700
    // QORVRTokenFile, when set, names the shared token (the authenticated
    // mode); a file that cannot be used is better said now than met as refusals.
    if (QORSharedToken::GetMode() == QORSharedToken::Mode::Broken) {
        std::fprintf(stderr, "%s: %s\n", argv[0], QORSharedToken::GetError().c_str());
        return 2;
    }

    // The application (the main loop) first: the device manager, made by the
    // first QORVRManager, belongs to this thread's loop.
    QORApplication app("qorvr-example-host");
    QORVRManager manager;
    unsigned char found = 0;
    QORVRDeviceEvent prototype = manager.FindEvent(device, kind, 1, found);
    if (!found) {
        std::fprintf(stderr, "No kind %s on a device named %s (is its daemon running?)\n", kind, device);
        return 1;
    }

    QORListValQORVRDeviceEvent kinds;
    kinds.Append(prototype);
    auto* printer = new EventPrinter(wanted);
    auto* dispatcher = new QORVRDispatcherOnIdle();
    dispatcher->AddDeviceCallback(printer, kinds, static_cast<QORSubscriberMethod>(&EventPrinter::OnDeviceEvent),
                                  nullptr);
    int status = app.Run(); // until the printer calls Exit

    dispatcher->Release(); // removes the callback: the daemon's stream stops
    printer->Release();
    return status;
}
