// qorvr-web: a host program that serves a web page with live views of every
// device, following devices as they come and go.

#include "DeviceBoard.h"
#include "DeviceFeed.h"
#include "PageFiles.h"
#include "WebOptions.h"
#include "WebServer.h"

#include "QORApplication.h"
#include "QORBrokerPort.h"
#include "QORUtilities.h"
#include "QORVRManager.h"
#include "QorvrProgramOptions.h"
#include "StopSignals.h"

#include "QORWaitSockets.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Batches go to the pages at about the display's rate.
constexpr int kBatchPeriodMs = 33;
constexpr int kDefaultFollowPeriodMs = 2000;

int FollowPeriodMs()
{
    const char* text = std::getenv("QORVRFollowPeriod");
    long value = 0;
    if (text && qorvrprogram::ParseLongInRange(text, 0, 3600000L, &value))
        return static_cast<int>(value);
    return kDefaultFollowPeriodMs;
}

double NowSeconds()
{
    QORTimeValue now{0, 0};
    QORGetCurrentTime(&now);
    return now.seconds + now.subSeconds / 1e6;
}

std::string PageUrl(const std::string& address, int port)
{
    const bool ipv6 = address.find(':') != std::string::npos;
    return "http://" + (ipv6 ? "[" + address + "]" : address) + ":" + std::to_string(port) + "/";
}

// The host's main loop and the batches, in this program's own wait: the
// loop's wake descriptor, the stop requests and the next batch's time.
void Serve(QORApplication& app, QORVRManager& manager, DeviceFeed& feed, DeviceBoard& board, WebServer& server,
           int stopFd)
{
    QORWaitEntry fds[2] = {{app.GetWakeFd(), kQORWaitReadable, 0}, {stopFd, kQORWaitReadable, 0}};
    long long nextBatch = QORGetCurrentMilliseconds();
    for (;;) {
        const long long left = nextBatch - QORGetCurrentMilliseconds();
        if (QORWaitForSockets(fds, 2, left > 0 ? static_cast<int>(left) : 0) < 0 && errno != EINTR)
            return;
        if (fds[1].revents)
            return;
        app.ProcessEvents(0);
        feed.ApplyChanges();
        if (server.TakeRebuildRequest()) {
            manager.ReBuild();
            feed.Refresh();
            feed.ApplyChanges();
        }
        const long long now = QORGetCurrentMilliseconds();
        if (now >= nextBatch) {
            feed.UpdateDropped();
            server.Publish(board.TakeBatch(NowSeconds()));
            nextBatch = now - nextBatch > kBatchPeriodMs ? now + kBatchPeriodMs : nextBatch + kBatchPeriodMs;
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    WebOptions options;
    const int parsed = options.Parse(argc, argv);
    if (parsed != 0)
        return parsed == 1 ? 0 : 2;

    PageFiles files;
    std::string error;
    const std::string folder = options.pageFolder.empty() ? PageFiles::DefaultFolder() : options.pageFolder;
    if (!files.Load(folder, &error)) {
        std::fprintf(stderr, "qorvr-web: %s (give --page)\n", error.c_str());
        return 1;
    }
    if (!files.HasCharts())
        std::fprintf(stderr, "qorvr-web: the charting library is not in %s: the page shows no plots\n",
                     folder.c_str());

    qorvrprogram::BrokerAddress applied;
    if (!qorvrprogram::ApplyBrokerAddress(options.broker, options.brokerPort, &applied, &error))
        return qorvrprogram::ReportBadOption("qorvr-web", error);
    if (QORResolveBrokerClientPort() <= 0) {
        std::fprintf(stderr, "qorvr-web: no broker port is configured (give --port)\n");
        return 1;
    }

    // Taken over before any thread starts (on Linux every thread inherits
    // the blocked signals), and read here only. A page gone mid-write is an
    // error on its socket, not a signal.
    qorvrprogram::StopSignals signals;
    const int stopFd = signals.Fd();
    qorvrprogram::IgnoreBrokenPipe();

    WebServer server(std::move(files), WebServer::Limits{});
    if (!server.Listen(options.address, options.webPort, &error)) {
        std::fprintf(stderr, "qorvr-web: %s\n", error.c_str());
        return 1;
    }
    {
        QORApplication app("qorvr-web");
        QORVRManager manager;
        if (manager.GetEnumerationStatus() != 0)
            std::fprintf(stderr, "qorvr-web: cannot list the devices of the broker at %s port %d: %s; trying again\n",
                         static_cast<const char*>(manager.GetBrokerHost()), manager.GetBrokerPort(),
                         QORVRManager::GetEnumerationStatusText(manager.GetEnumerationStatus()));
        DeviceBoard board;
        auto* feed = new DeviceFeed(manager, board);
        feed->Refresh();
        manager.FollowDevices(FollowPeriodMs());
        server.Start();
        std::printf("qorvr-web: open %s (no authentication: anyone who reaches it sees the devices)\n",
                    PageUrl(options.address, server.Port()).c_str());
        std::fflush(stdout);
        Serve(app, manager, *feed, board, server, stopFd);
        server.Stop();
        manager.FollowDevices(0);
        feed->Release();
    }
    return 0;
}
