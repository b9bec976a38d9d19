/*
 * Checks the network helpers for service ports, the host's name and host addresses against the
 * machine the test runs on. Expected values come from the system itself where they differ between
 * machines, and from literal addresses where no look-up is needed. The address look-up can be
 * replaced for the process, so the test that does this puts the built-in one back.
 */
#include "QORNetwork.h"

#include <gtest/gtest.h>

#include "QORSocketApi.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

TEST(QORNetwork, ServicePortComesFromTheServicesFileOrIsMinusOne)
{
    EXPECT_EQ(QORGetServicePort("qorvr-no-such-service", "tcp"), -1);
    EXPECT_EQ(QORGetServicePort("", "tcp"), -1);
    EXPECT_EQ(QORGetServicePort(nullptr, "tcp"), -1);

    std::ifstream services("/etc/services");
    std::string line;
    bool listed = false;
    // The entry must start the line and be followed by a tab or a space, so "https" or a comment
    // does not count as http.
    while (std::getline(services, line))
        listed = listed || line.rfind("http\t", 0) == 0 || line.rfind("http ", 0) == 0;
    // A machine without the entry skips the rest, as the port could not be known there.
    if (!listed)
        GTEST_SKIP() << "no http entry in /etc/services";
    // Host order: 80, not its byte-swapped 20480.
    EXPECT_EQ(QORGetServicePort("http", "tcp"), 80);
    EXPECT_EQ(QORGetServicePort("http", nullptr), 80);
}

TEST(QORNetwork, HostNameIsCutToTheBuffer)
{
    char full[257] = {}; // any host name: Windows allows 256 bytes, Linux 64
    ASSERT_EQ(gethostname(full, sizeof full), 0);
    const std::string name = full;

    // Covers the edges: 1 leaves room for the terminator alone, the name's length cuts its last
    // character, and one more fits it whole.
    for (int size : {1, 2, 3, static_cast<int>(name.size()), static_cast<int>(name.size()) + 1, 256}) {
        SCOPED_TRACE(size);
        // One byte longer than the size passed on, and filled with 'Z', so the last byte shows a
        // write past the end. For a name "host" and size 3 the buffer holds "ho", a terminator and
        // the untouched 'Z'.
        std::string buffer(static_cast<size_t>(size) + 1, 'Z');
        ASSERT_EQ(QORGetHostName(buffer.data(), size), 0);
        EXPECT_EQ(std::string(buffer.c_str()), name.substr(0, static_cast<size_t>(size) - 1));
        EXPECT_EQ(buffer[static_cast<size_t>(size)], 'Z') << "wrote past the buffer";
    }
    char one[1];
    EXPECT_NE(QORGetHostName(nullptr, 16), 0);
    EXPECT_NE(QORGetHostName(one, 0), 0);
}

namespace {

std::vector<std::string> Addresses(const char* name, int max = 16, bool numericOnly = false)
{
    // Allocates at least one entry so that a max of 0 still passes a real array; max itself goes
    // on unchanged.
    auto found = std::make_unique<QORAddressText[]>(static_cast<size_t>(std::max(max, 1)));
    int count = numericOnly ? QORGetNumericHostAddresses(name, found.get(), max)
                            : QORGetHostAddresses(name, found.get(), max);
    return std::vector<std::string>(found.get(), found.get() + count);
}

} // namespace

TEST(QORNetwork, AddressesAreNumericTextsAndLoopbackIsRecognised)
{
    struct Case {
        const char* address;
        int loopback;
    };
    // The whole 127 range counts as loopback, also when mapped into IPv6. The name "localhost"
    // does not, because only numeric texts are recognised.
    const Case cases[] = {
        {"127.0.0.1", 1}, {"127.255.0.2", 1}, {"::1", 1}, {"::ffff:127.0.0.1", 1},
        {"128.0.0.1", 0}, {"192.0.2.1", 0},   {"::", 0},  {"::ffff:10.0.0.1", 0},
        {"fe80::1", 0},   {"localhost", 0},   {"", 0},    {nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address ? c.address : "(null)");
        EXPECT_EQ(QORIsLoopbackAddress(c.address), c.loopback);
    }

    // Literal addresses resolve to themselves without a look-up, in one text.
    using Texts = std::vector<std::string>;
    EXPECT_EQ(Addresses("192.0.2.1", 16, true), Texts{"192.0.2.1"});
    // Different spellings must give one text: the mapped form becomes plain IPv4, and the long
    // form below is shortened to "::1".
    EXPECT_EQ(Addresses("::ffff:192.0.2.1", 16, true), Texts{"192.0.2.1"});
    EXPECT_EQ(Addresses("0:0:0:0:0:0:0:1", 16, true), Texts{"::1"});
    EXPECT_EQ(Addresses("localhost", 16, true), Texts{});
    EXPECT_EQ(Addresses("192.0.2.1", 0), Texts{});
    EXPECT_EQ(Addresses("", 16), Texts{});
    EXPECT_EQ(Addresses(nullptr, 16), Texts{});

    Texts local = Addresses("localhost");
    ASSERT_FALSE(local.empty());
    // The system may list IPv4, IPv6 or both for this name, so each result is checked instead of
    // one fixed text.
    for (const std::string& address : local)
        EXPECT_EQ(QORIsLoopbackAddress(address.c_str()), 1) << address;
    EXPECT_EQ(Addresses("localhost", 1).size(), 1u) << "at most max addresses";
}

TEST(QORNetwork, HostAddressLookupCanBeReplaced)
{
    QORSetHostAddressLookup([](const char* name, QORAddressText* addresses, int max) {
        // Checks max before writing, since the array may have no entry to fill.
        if (max < 1 || std::strcmp(name, "somewhere") != 0)
            return 0;
        std::strcpy(addresses[0], "198.51.100.7");
        return 1;
    });
    EXPECT_EQ(Addresses("somewhere"), std::vector<std::string>{"198.51.100.7"});
    // The replacement takes over completely: a name it does not know is not passed to the built-in
    // look-up.
    EXPECT_TRUE(Addresses("localhost").empty());
    // Null restores the built-in look-up; without this, later look-ups in the process would still
    // use the lambda.
    QORSetHostAddressLookup(nullptr);
    EXPECT_FALSE(Addresses("localhost").empty());
}
