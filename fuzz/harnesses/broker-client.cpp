// The broker serving one client: the input is everything the client sends
// before it ends its side. The broker is fresh for each input (so its list is
// empty and no probe leaves the process) and serves the connection through
// ServeClient, the steps of its accept loop. Its answer must be the one the
// protocol gives for the tokens the client sent.

#include "FuzzSupport.h"
#include "QORDeviceBroker.h"
#include "QORSockets.h"
#include "WireTokens.h"

#include <cstdio>
#include <string>

using qorvrtest::WireString;

namespace {

// The broker's answer to those bytes; "" when its stream fails before it
// answers (the answer is then dropped).
std::string ExpectedAnswer(const uint8_t* data, size_t size)
{
    qorvrfuzz::WireModel client{data, size};
    std::string message = client.Word(64);
    if (client.failed)
        return "";
    if (message == "DAEMON") {
        client.Word(64);
        client.Word(80);
        client.Int();
        return client.failed ? "" : WireString("OK");
    }
    if (message == "UN_DAEMON") {
        client.Word(64);
        return client.failed ? "" : WireString("OK");
    }
    if (message == "ORVIX")
        return WireString("BEGIN_BROKER_ENUMERATION") + WireString("END_BROKER_ENUMERATION");
    return WireString(message == "PING" ? "OK" : "ERROR");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    qorvrfuzz::PrepareProcess();
    qorvrfuzz::Pair pair;
    if (!qorvrfuzz::MakeLoopbackPair(&pair))
        return 0;
    size_t fed = qorvrfuzz::FeedAndEnd(pair.far, data, size);
    {
        QORDeviceBroker broker;
        qorvrfuzz::Check(broker.ServeClient(new QORSockets(pair.TakeNear())) == 0, "ServeClient serves");
    }
    std::string ending;
    std::string answer = qorvrfuzz::ReadUntilClosed(pair.far, &ending);
    std::string expected = ExpectedAnswer(data, fed);
    if (answer != expected)
        std::fprintf(stderr, "answer   %s (%s)\nexpected %s\nfed %zu of %zu bytes\n",
                     qorvrtest::HexBytes(answer).c_str(), ending.c_str(), qorvrtest::HexBytes(expected).c_str(),
                     fed, size);
    qorvrfuzz::Check(answer == expected, "the broker answers as the protocol says");
    return 0;
}
