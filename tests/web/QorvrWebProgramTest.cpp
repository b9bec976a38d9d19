// qorvr-web as a program, without a browser: it finds its page beside
// itself, serves it, streams a daemon's device to a page, and stops cleanly
// on a stop request with that page still open.

#include "WebTestClient.h"

#include "ChildProcess.h"
#include "SimulatedDevices.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <string>

using qorvrtest::ChildProcess;
using qorvrtest::SimulatedDevices;
using qorvrtest::WaitUntil;
using qorvrwebtest::RawExchange;
using qorvrwebtest::WebSocketClient;

TEST(QorvrWeb, ServesItsPageAndADeviceThenStopsOnRequest)
{
    for (int stop : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(stop == SIGINT ? "SIGINT (Ctrl+C)" : "SIGTERM");
        SimulatedDevices devices;
        ASSERT_TRUE(devices.StartBroker()) << devices.Output();
        ASSERT_NE(nullptr, devices.StartDaemon("SimWeb", "50", {"--kinds", "counter"})) << devices.Output();
        ChildProcess web;
        ASSERT_TRUE(web.Start("qorvr-web", {"--port", std::to_string(devices.BrokerPort()), "--listen", "127.0.0.1:0"},
                              {{"QORVRFollowPeriod", "500"}}));
        const std::string opening = "qorvr-web: open http://127.0.0.1:";
        std::optional<std::string> opened = web.WaitForStdoutLine(opening);
        ASSERT_TRUE(opened.has_value()) << web.Stderr();
        const int port = std::stoi(opened->substr(opened->find(opening) + opening.size()));

        // No --page: the page came from share/qorvr-web beside the program.
        const std::string page = RawExchange(port, "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(0u, page.rfind("HTTP/1.1 200", 0)) << page.substr(0, 200);
        EXPECT_NE(std::string::npos, page.find("<title>qorvr-web</title>"));
        WebSocketClient client;
        ASSERT_TRUE(client.Connect(port, "/ws"));
        EXPECT_TRUE(WaitUntil([&] {
            std::optional<std::string> batch = client.Read();
            return batch && batch->find("\"SimWeb\"") != std::string::npos &&
                   batch->find("\"Counter\"") != std::string::npos;
        })) << web.Stderr();

        ASSERT_TRUE(WaitUntil([&] { return web.TakesStopRequests(); }));
        ASSERT_TRUE(web.Signal(stop));
        ASSERT_TRUE(web.WaitForExit()) << web.Stderr();
        EXPECT_EQ(0, web.ExitCode()) << web.Stderr();
    }
}
