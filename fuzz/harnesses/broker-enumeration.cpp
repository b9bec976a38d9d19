// The host's broker client reading the daemon list: the input is everything
// the broker answers to "ORVIX" before it ends its side. The client connects
// by itself, to a scripted broker of the harness; the daemons it reports and
// its result must be those the protocol gives for the broker's tokens, and it
// must write nothing but "ORVIX".

#include "FuzzSupport.h"
#include "QORBrokerClient.h"
#include "QORBrokerPort.h"
#include "WireTokens.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using qorvrtest::WireString;

namespace {

struct Listed {
    std::string name;
    std::string host;
    int port;
    bool operator==(const Listed&) const = default;
};

struct Enumeration {
    int result = 0;
    std::vector<Listed> daemons;
    bool operator==(const Enumeration&) const = default;
};

Enumeration Expected(const uint8_t* data, size_t size)
{
    qorvrfuzz::WireModel broker{data, size};
    Enumeration expected;
    if (broker.Word(64) != "BEGIN_BROKER_ENUMERATION" || broker.failed)
        return expected;
    for (;;) {
        std::string name = broker.Word(64);
        if (broker.failed)
            return expected;
        if (name == "END_BROKER_ENUMERATION") {
            expected.result = 1;
            return expected;
        }
        std::string host = broker.Word(80);
        int port = broker.Int();
        if (broker.failed)
            return expected;
        expected.daemons.push_back({name, host, port});
    }
}

void Found(void* owner, char* name, char* host, int port)
{
    static_cast<Enumeration*>(owner)->daemons.push_back({name, host, port});
}

std::string Describe(const Enumeration& enumeration)
{
    std::string text = "result " + std::to_string(enumeration.result);
    for (const Listed& daemon : enumeration.daemons)
        text += " [" + qorvrtest::HexBytes(daemon.name) + " | " + qorvrtest::HexBytes(daemon.host) + " | " +
                std::to_string(daemon.port) + "]";
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    qorvrfuzz::PrepareProcess();
    static qorvrtest::RawListener broker;
    static bool configured = [] {
        ::unsetenv("QORDeviceBroker");
        QORVRBrokerPort = broker.GetPort();
        return broker.IsListening();
    }();
    qorvrfuzz::Check(configured, "a listener for the scripted broker");

    qorvrfuzz::ScriptedServer server(broker, WireString("ORVIX"), data, size);
    Enumeration got;
    {
        QORBrokerClient client;
        got.result = client.Enumerate(&got, Found);
    }
    std::string written;
    qorvrfuzz::Check(server.Finish(&written), "the client connects and says ORVIX");
    qorvrfuzz::Check(written.empty(), "the client writes nothing after ORVIX");
    Enumeration expected = Expected(data, size);
    if (!(got == expected))
        std::fprintf(stderr, "got      %s\nexpected %s\n", Describe(got).c_str(), Describe(expected).c_str());
    qorvrfuzz::Check(got == expected, "the client reports the daemons the broker listed");
    return 0;
}
