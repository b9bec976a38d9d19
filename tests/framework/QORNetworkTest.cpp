#include "QORNetwork.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <fstream>
#include <string>

TEST(QORNetwork, ServicePortComesFromTheServicesFileOrIsMinusOne)
{
    EXPECT_EQ(QORGetServicePort("qorvr-no-such-service", "tcp"), -1);
    EXPECT_EQ(QORGetServicePort("", "tcp"), -1);
    EXPECT_EQ(QORGetServicePort(nullptr, "tcp"), -1);

    std::ifstream services("/etc/services");
    std::string line;
    bool listed = false;
    while (std::getline(services, line))
        listed = listed || line.rfind("http\t", 0) == 0 || line.rfind("http ", 0) == 0;
    if (!listed)
        GTEST_SKIP() << "no http entry in /etc/services";
    // Host order: 80, not its byte-swapped 20480.
    EXPECT_EQ(QORGetServicePort("http", "tcp"), 80);
    EXPECT_EQ(QORGetServicePort("http", nullptr), 80);
}

TEST(QORNetwork, HostNameIsCutToTheBuffer)
{
    char full[HOST_NAME_MAX + 1] = {};
    ASSERT_EQ(gethostname(full, sizeof full), 0);
    const std::string name = full;

    for (int size : {1, 2, 3, static_cast<int>(name.size()), static_cast<int>(name.size()) + 1, 256}) {
        SCOPED_TRACE(size);
        std::string buffer(static_cast<size_t>(size) + 1, 'Z');
        ASSERT_EQ(QORGetHostName(buffer.data(), size), 0);
        EXPECT_EQ(std::string(buffer.c_str()), name.substr(0, static_cast<size_t>(size) - 1));
        EXPECT_EQ(buffer[static_cast<size_t>(size)], 'Z') << "wrote past the buffer";
    }
    char one[1];
    EXPECT_NE(QORGetHostName(nullptr, 16), 0);
    EXPECT_NE(QORGetHostName(one, 0), 0);
}
