// qorvr-example-host-modern [DEVICE KIND [COUNT]]: qorvr-example-host on the modern API (prints COUNT events, then ends).
#include <qorvr/qorvr.hpp>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    const char* device = argc > 2 ? argv[1] : "ExampleDevice";
    const char* kind = argc > 2 ? argv[2] : "Dial";
    const int wanted = argc > 3 ? std::atoi(argv[3]) : 10;
    qorvr::Host host;
    int printed = 0;
    auto printer = host.on(device, kind, [&](std::span<const qorvr::Event> events) {
        for (const qorvr::Event& event : events) {
            if (printed++ == wanted)
                break;
            std::printf("%.*s", static_cast<int>(event.kind().size()), event.kind().data());
            for (int value : event.ints())
                std::printf(" %d", value);
            for (int value : event.bools())
                std::printf(" %s", value ? "on" : "off");
            for (double value : event.doubles())
                std::printf(" %g", value);
            std::printf("\n");
        }
        std::fflush(stdout);
        if (printed >= wanted)
            host.stop();
    });
    if (!printer) {
        std::fprintf(stderr, "No kind %s on a device named %s (is its daemon running?)\n", kind, device);
        return 1;
    }
    return host.run(); // until the callback stops it; the subscription then ends the stream
}
