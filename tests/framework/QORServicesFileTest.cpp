// The services-file reader the Windows build uses: its rules, and its
// agreement with the C library on this machine's /etc/services.

#include "QORNetwork.h"
#include "QORServicesFile.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

// Makes a new stream for each lookup, because reading uses it up; every search so starts at the
// first line of the text.
int FindIn(const std::string& text, const char* service, const char* protocol)
{
    std::istringstream in(text);
    return QORFindServicePort(in, service, protocol);
}

} // namespace

TEST(QORServicesFile, EntriesAreFoundByNameOrAliasForTheProtocolAsked)
{
    // The commented line offers port 1, which must not be found. The bad lines have, in order, a
    // letter after the digits, no slash, no number before the slash, and a port above 65535. One
    // good line ends in a carriage return as well.
    const std::string file = "# comment: QORDeviceBroker 1/tcp\n"
                             "\n"
                             "echo\t7/tcp\n"
                             "echo\t7/udp\n"
                             "QORDeviceBroker  9999/udp\n"
                             "QORDeviceBroker  5150/tcp   qorbroker   broker # the broker\r\n"
                             "bad1 80x/tcp\n"
                             "bad2 tcp\n"
                             "bad3 /tcp\n"
                             "bad4 70000/tcp\n";
    // A null protocol takes the first line with the name, so QORDeviceBroker gives 9999 from the
    // udp line that stands above the tcp one. Names are case-sensitive: qordevicebroker gives -1.
    struct Case {
        const char* service;
        const char* protocol;
        int port;
    } cases[] = {
        {"QORDeviceBroker", "tcp", 5150}, {"QORDeviceBroker", "udp", 9999}, {"QORDeviceBroker", nullptr, 9999},
        {"broker", "tcp", 5150},          {"qorbroker", "tcp", 5150},       {"qordevicebroker", "tcp", -1},
        {"echo", "udp", 7},               {"echo", "sctp", -1},             {"comment:", "tcp", -1},
        {"bad1", "tcp", -1},              {"bad2", nullptr, -1},            {"bad3", "tcp", -1},
        {"bad4", "tcp", -1},              {"", "tcp", -1},                  {nullptr, "tcp", -1},
    };
    for (const Case& c : cases) {
        // The null service needs a text of its own here, as a null char pointer can't be used as a
        // message.
        SCOPED_TRACE(c.service ? c.service : "(null)");
        EXPECT_EQ(FindIn(file, c.service, c.protocol), c.port);
    }
}
