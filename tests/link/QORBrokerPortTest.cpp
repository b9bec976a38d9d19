/*
 * Checks how broker ports and hosts are chosen, parsed and printed. A port can come from the
 * program, from the QORDeviceBroker environment variable, from the steering value QORVRBrokerPort
 * or from the services file, and the tests pin down which one wins. These sources are shared by
 * the whole process, so the tests that resolve a port set or unset the environment first and clear
 * it at the end. The host and address helpers write into the caller's buffer and give 0 on success
 * and -1 on refusal.
 */
#include "QORBrokerPort.h"
#include "QORNetwork.h"
#include "TraceCapture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using qorvrtest::TraceCapture;

namespace {

const char* const servicesMessage = "Error !!! You should check your services file";

// What the machine's services file gives, so the table holds with or without
// a "QORDeviceBroker" entry.
int ServicesEntry()
{
    // The tests read a negative result as "no entry".
    return QORGetServicePort("QORDeviceBroker", "tcp");
}

struct SteeringCase {
    int brokerPort;
    // 1 when the broker itself asks for its port, 0 when a client does.
    int forBroker;
    int expected; // -2: the services entry, or -1 with its trace
};

} // namespace

TEST(QORBrokerPort, SteeringValueDecidesForClientsAndForTheBroker)
{
    ::unsetenv("QORDeviceBroker");
    // The rows with -7 show that values below -1 other than -2 also lead to the services entry.
    const SteeringCase cases[] = {
        {5000, 0, 5000}, {5000, 1, 5000}, // a positive value is the port
        {0, 0, -1},      {0, 1, -1},      // no broker at all
        {-1, 0, -1},     {-1, 1, 0},      // clients find none, a broker takes any port
        {-2, 0, -2},     {-2, 1, -2},     // the services entry
        {-7, 0, -2},     {-7, 1, -2},
    };
    for (const SteeringCase& c : cases) {
        SCOPED_TRACE("QORVRBrokerPort " + std::to_string(c.brokerPort) + (c.forBroker ? " broker" : " client"));
        TraceCapture capture(false);
        QORVRBrokerPort = c.brokerPort;
        int port = QORResolveBrokerPort(c.forBroker);
        // An expected -2 is a marker, not a port. On a machine without the entry, the row {-2, 0,
        // -2} has to give -1 and one traced message; with the entry it gives that port and traces
        // nothing.
        bool fromServices = c.expected == -2;
        bool missing = fromServices && ServicesEntry() < 0;
        EXPECT_EQ(port, fromServices ? (missing ? -1 : ServicesEntry()) : c.expected);
        EXPECT_EQ(capture.Count("VRDaemon", servicesMessage), missing ? 1 : 0);
        // Counting all lines as well shows that nothing besides the services message is traced.
        EXPECT_EQ(capture.Lines().size(), missing ? 1u : 0u);
    }
}

TEST(QORBrokerPort, EnvironmentVariableWinsAndIsTakenAsItComes)
{
    struct EnvCase {
        const char* value;
        int expected;
    };
    // No range is checked at this step: "abc" reads as 0 and "70000" comes through whole.
    // QORParsePortText is the strict reader.
    const EnvCase cases[] = {{"6000", 6000}, {"abc", 0}, {"-1", -1}, {"70000", 70000}};
    // All 4 * 4 * 2 = 32 combinations expect the variable's value, so neither the steering value
    // nor the asking side matters while it is set.
    for (int brokerPort : {5000, 0, -1, -2}) {
        for (const EnvCase& c : cases) {
            for (int forBroker : {0, 1}) {
                SCOPED_TRACE(std::string("QORDeviceBroker=") + c.value + " QORVRBrokerPort " +
                             std::to_string(brokerPort) + (forBroker ? " broker" : " client"));
                TraceCapture capture(false);
                ::setenv("QORDeviceBroker", c.value, 1);
                QORVRBrokerPort = brokerPort;
                EXPECT_EQ(QORResolveBrokerPort(forBroker), c.expected);
                EXPECT_TRUE(capture.Lines().empty());
            }
        }
    }
    ::unsetenv("QORDeviceBroker");
}

TEST(QORBrokerPort, ConnectsAndBindsUseTheLow16Bits)
{
    // 70000 lies beyond 16 bits, so the port used is 4464.
    EXPECT_EQ(QORPortBits(70000), 70000 - 65536);
    EXPECT_EQ(QORPortBits(5000), 5000);
}

TEST(QORBrokerPort, DefaultPortOnlyWhenNothingElseGivesOne)
{
    ::unsetenv("QORDeviceBroker");
    QORVRBrokerPort = -2;
    // The default steps in only when the steering value asks for the services entry and there is
    // none. With an entry, -2 stays, and resolving goes on to read the file.
    EXPECT_EQ(QORApplyDefaultBrokerPort(), ServicesEntry() < 0 ? QORDefaultBrokerPort : -2);

    QORVRBrokerPort = 5000;
    EXPECT_EQ(QORApplyDefaultBrokerPort(), 5000);
    QORVRBrokerPort = -1;
    EXPECT_EQ(QORApplyDefaultBrokerPort(), -1);

    ::setenv("QORDeviceBroker", "6000", 1);
    QORVRBrokerPort = -2;
    // The variable already gives a port here, so -2 is left alone even on a machine without a
    // services entry.
    EXPECT_EQ(QORApplyDefaultBrokerPort(), -2);
    ::unsetenv("QORDeviceBroker");
}

TEST(QORBrokerPort, HostNamesOfEachPeer)
{
    char machine[64];
    ASSERT_EQ(QORGetHostName(machine, sizeof machine), 0);

    EXPECT_STREQ(QORBrokerClientHost(), "localhost");

    char declared[64];
    ASSERT_EQ(QORGetDaemonDeclaredHost("localhost", declared, sizeof declared), 0);
    EXPECT_STREQ(declared, "localhost");
    // Only exactly "localhost" is kept: anything else declares the machine.
    for (const char* brokerHost : {"localhost.", "LOCALHOST", "127.0.0.1", "otherhost", ""}) {
        SCOPED_TRACE(brokerHost);
        ASSERT_EQ(QORGetDaemonDeclaredHost(brokerHost, declared, sizeof declared), 0);
        EXPECT_STREQ(declared, machine);
    }

    char stopper[64];
    ASSERT_EQ(QORGetBrokerStopperHost(stopper, sizeof stopper), 0);
    EXPECT_STREQ(stopper, machine);

    // An empty buffer asks for the machine's name. A host already in the buffer is kept, as
    // "brokerhost" is below.
    char brokerHost[128] = "";
    ASSERT_EQ(QORFillDaemonBrokerHost(brokerHost, sizeof brokerHost), 0);
    // Read again at the size of brokerHost, since a long name may not fit the 64 bytes of the
    // first copy.
    char longMachine[128];
    ASSERT_EQ(QORGetHostName(longMachine, sizeof longMachine), 0);
    EXPECT_STREQ(brokerHost, longMachine);
    char given[128] = "brokerhost";
    ASSERT_EQ(QORFillDaemonBrokerHost(given, sizeof given), 0);
    EXPECT_STREQ(given, "brokerhost");
}

TEST(QORBrokerPort, HostNamesFitSmallBuffers)
{
    char small[4];
    // Four bytes hold three characters and the end, so the name is cut to "loc" and the call still
    // succeeds. A null or zero-sized buffer is refused.
    ASSERT_EQ(QORGetDaemonDeclaredHost("localhost", small, sizeof small), 0);
    EXPECT_STREQ(small, "loc");
    EXPECT_EQ(QORGetDaemonDeclaredHost("localhost", nullptr, 8), -1);
    EXPECT_EQ(QORGetBrokerStopperHost(small, 0), -1);
}

TEST(QORBrokerPort, BrokerAddressesSplitIntoHostAndPort)
{
    struct Case {
        const char* text;
        int result;
        const char* host;
        int port;
    };
    // A port of -1 means that the text named none. Several colons without brackets make the whole
    // text an IPv6 host, so "fe80::1:2" does not give port 2; only the bracketed form can add a
    // port to such a host. Host and port of the refused rows are not compared.
    const Case cases[] = {
        {"localhost", 0, "localhost", -1},
        {"10.213.0.1:7700", 0, "10.213.0.1", 7700},
        {"tracking-pc:65535", 0, "tracking-pc", 65535},
        {"::1", 0, "::1", -1},
        {"fe80::1:2", 0, "fe80::1:2", -1},
        {"[::1]", 0, "::1", -1},
        {"[::1]:7700", 0, "::1", 7700},
        {"", -1, "", 0},
        {":7700", -1, "", 0},
        {"host:", -1, "", 0},
        {"host:0", -1, "", 0},
        {"host:65536", -1, "", 0},
        {"host:77a", -1, "", 0},
        {"host:+77", -1, "", 0},
        {"[::1", -1, "", 0},
        {"[::1]7700", -1, "", 0},
        {"[]:7700", -1, "", 0},
        {"two words", -1, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        char host[64] = "";
        int port = 0;
        ASSERT_EQ(QORSplitBrokerAddress(c.text, host, sizeof host, &port), c.result);
        if (c.result == 0) {
            EXPECT_STREQ(host, c.host);
            EXPECT_EQ(port, c.port);
        }
    }
    // A host that does not fit is refused, not cut.
    char small[4];
    int port = 0;
    // "abc" and its end just fill the four bytes, while "abcd" would need five.
    EXPECT_EQ(QORSplitBrokerAddress("abc", small, sizeof small, &port), 0);
    EXPECT_EQ(QORSplitBrokerAddress("abcd:1", small, sizeof small, &port), -1);
}

TEST(QORBrokerPort, HostAndPortArePrintedWithIPv6InBrackets)
{
    char text[64];
    ASSERT_EQ(QORFormatHostPort("10.213.0.1", 7700, text, sizeof text), 0);
    EXPECT_STREQ(text, "10.213.0.1:7700");
    ASSERT_EQ(QORFormatHostPort("::1", 7700, text, sizeof text), 0);
    EXPECT_STREQ(text, "[::1]:7700");
    char small[8];
    // "[::1]:7700" takes 10 characters and its end, which is more than 8 bytes.
    EXPECT_EQ(QORFormatHostPort("::1", 7700, small, sizeof small), -1);
}

TEST(QORBrokerPort, ABrokerClientReachesTheSetAddressElseTheEnvironmentsElseLocalhost)
{
    ::unsetenv("QORVRBroker");
    ::setenv("QORDeviceBroker", "7711", 1);
    char host[64];
    ASSERT_EQ(QORResolveBrokerClientHost(host, sizeof host), 0);
    EXPECT_STREQ(host, "localhost");
    // QORVRBroker is unset, so the host falls back to localhost while the port still follows
    // QORDeviceBroker.
    EXPECT_EQ(QORResolveBrokerClientPort(), 7711);

    ::setenv("QORVRBroker", "[::1]:7722", 1);
    ASSERT_EQ(QORResolveBrokerClientHost(host, sizeof host), 0);
    EXPECT_STREQ(host, "::1");
    EXPECT_EQ(QORResolveBrokerClientPort(), 7722);
    ::setenv("QORVRBroker", "10.213.0.1", 1); // no port: the usual rule
    ASSERT_EQ(QORResolveBrokerClientHost(host, sizeof host), 0);
    EXPECT_STREQ(host, "10.213.0.1");
    EXPECT_EQ(QORResolveBrokerClientPort(), 7711);

    ASSERT_EQ(QORSetBrokerClientAddress("127.0.0.1", 7733), 0);
    ASSERT_EQ(QORResolveBrokerClientHost(host, sizeof host), 0);
    EXPECT_STREQ(host, "127.0.0.1");
    EXPECT_EQ(QORResolveBrokerClientPort(), 7733);
    // 64 characters and the end need 65 bytes: such a host is refused, not cut.
    EXPECT_EQ(QORSetBrokerClientAddress(std::string(64, 'h').c_str(), -1), -1);

    ASSERT_EQ(QORSetBrokerClientAddress(nullptr, -1), 0);
    {
        TraceCapture capture;
        ::setenv("QORVRBroker", "host:port", 1);
        ASSERT_EQ(QORResolveBrokerClientHost(host, sizeof host), 0);
        EXPECT_STREQ(host, "localhost");
        // A malformed address is ignored as a whole: host and port both fall back to what they
        // would be without it.
        EXPECT_EQ(QORResolveBrokerClientPort(), QORResolveBrokerPort(0));
        // Once per broker client, which asks for both.
        EXPECT_EQ(capture.Count("VRDaemon", "QORVRBroker is no HOST[:PORT] address: it is ignored"), 1);
    }
    ::unsetenv("QORVRBroker");
    ::unsetenv("QORDeviceBroker");
}
TEST(QORBrokerPort, PortTextIsAWholeNumberFromOneTo65535)
{
    struct TextCase {
        const char* text;
        int expected;
    };
    // The whole text has to be digits, so a sign, a leading space or trailing letters refuse it.
    // Leading zeros are allowed and stay decimal: "0080" is 80. The 20-digit number is refused and
    // does not wrap round to some port.
    const TextCase cases[] = {{"1", 1},      {"7700", 7700}, {"65535", 65535}, {"0", -1},    {"65536", -1},
                              {"99999", -1}, {"abc", -1},    {"12x", -1},      {"-1", -1},   {"+80", -1},
                              {" 80", -1},   {"", -1},       {"0080", 80},     {"99999999999999999999", -1}};
    for (const TextCase& c : cases) {
        SCOPED_TRACE(std::string("'") + c.text + "'");
        EXPECT_EQ(QORParsePortText(c.text), c.expected);
    }
    EXPECT_EQ(QORParsePortText(nullptr), -1);
}

TEST(QORBrokerPort, APortTheProgramSetWinsOverTheEnvironment)
{
    ::setenv("QORDeviceBroker", "6000", 1);
    // Shows first that the variable is in force, so that the 7123 below can only come from the
    // call.
    EXPECT_EQ(QORResolveBrokerPort(0), 6000);
    QORSetBrokerPort(7123);
    EXPECT_EQ(QORResolveBrokerPort(0), 7123);
    EXPECT_EQ(QORResolveBrokerPort(1), 7123);
    QORSetBrokerPort(0); // a broker takes any free port, a client finds none
    // This differs from a steering value of 0 in QORVRBrokerPort, which gives -1 to the broker as
    // well as to clients.
    EXPECT_EQ(QORResolveBrokerPort(1), 0);
    EXPECT_EQ(QORResolveBrokerPort(0), -1);
    ::unsetenv("QORDeviceBroker");
}

TEST(QORBrokerPort, TheLinkEnvironmentCheckNamesTheVariableAndItsValue)
{
    struct EnvironmentCase {
        const char* port;    // null: unset
        const char* timeout; // null: unset
        // 0 leaves QORDeviceBroker unchecked, so "abc" passes in that row. The time-out is checked
        // either way.
        int checkPort;
        const char* message; // "" when usable
    };
    // For the time-out, 0, an empty text and -1 all pass, while a unit such as "5s" or a number as
    // large as 99999999999 is refused.
    const EnvironmentCase cases[] = {
        {nullptr, nullptr, 1, ""},
        {"7700", "250", 1, ""},
        {"abc", nullptr, 1, "QORDeviceBroker=abc is not a port (a number from 1 to 65535)"},
        {"abc", nullptr, 0, ""},
        {"99999", "0", 1, "QORDeviceBroker=99999 is not a port (a number from 1 to 65535)"},
        {nullptr, "5s", 0, "QORVRIOTimeout=5s is not a whole number of milliseconds (0: no time-out)"},
        {nullptr, "", 1, ""},
        {nullptr, "-1", 1, ""},
        {nullptr, "99999999999", 1, "QORVRIOTimeout=99999999999 is not a whole number of milliseconds (0: no time-out)"},
    };
    for (const EnvironmentCase& c : cases) {
        SCOPED_TRACE(std::string(c.port ? c.port : "-") + " " + (c.timeout ? c.timeout : "-"));
        // A null column removes the variable, so a value left by the row before or by the calling
        // shell cannot decide this row.
        c.port ? ::setenv("QORDeviceBroker", c.port, 1) : ::unsetenv("QORDeviceBroker");
        c.timeout ? ::setenv("QORVRIOTimeout", c.timeout, 1) : ::unsetenv("QORVRIOTimeout");
        // Filled beforehand so that a usable environment has to empty the message: leaving the
        // buffer alone would fail the comparison with "".
        char message[256] = "untouched";
        EXPECT_EQ(QORCheckLinkEnvironment(c.checkPort, message, sizeof message), *c.message ? -1 : 0);
        EXPECT_STREQ(message, c.message);
    }
    ::unsetenv("QORDeviceBroker");
    ::unsetenv("QORVRIOTimeout");
}
