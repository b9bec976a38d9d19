// Costs of the main loop's wake path and of a callback dispatch.
#include "QORApplication.h"
#include "QORCallback.h"
#include "QORCallbackManager.h"
#include "QORCommand.h"
#include "QORMainThreadMessageQueue.h"
#include "QORMsgQSingleMsgNotif.h"
#include "QORThrMessage.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

namespace {

class Sink : public QORCommand {
public:
    Sink()
    {
        AddAnalyseNotificationCB(nullptr, QORMsgQSingleMsgNotif::ClassName(),
                                 static_cast<QORAnalyseNotificationMethod>(&Sink::OnMessage), nullptr);
    }
    void OnMessage(QORCommand*, QORNotification* notification, void*)
    {
        static_cast<QORMsgQSingleMsgNotif*>(notification)->GetMessage()->Release();
        ++received;
    }
    // A plain long is enough: OnMessage runs inside ProcessEvents, on the same thread that reads
    // the count.
    long received = 0;
};

// A worker puts one message whenever asked; the main thread sleeps in the
// loop until the message has reached its command: one wake-up per iteration.
void BM_PutMsgFromWorkerToMainLoopCommand(benchmark::State& state)
{
    QORApplication application("bench");
    Sink sink;
    QORMainThreadMessageQueue queue;
    queue.ReactFromMainLoop();
    queue.SetPolicy(0);
    queue.SetDestinationCommand(&sink);
    std::atomic<long> asked{0};
    std::atomic<bool> stop{false};
    std::thread worker([&] {
        long done = 0;
        while (!stop.load(std::memory_order_acquire)) {
            // Spins instead of blocking, so that waking the worker adds nothing to the figure.
            // Comparing totals means no request is lost: with asked at 3 and done at 2, one
            // message goes out.
            if (asked.load(std::memory_order_acquire) == done)
                continue;
            ++done;
            QORThrMessage_var message(new QORThrMessage);
            // Gives up the reference from new; the one message holds keeps the object alive
            // through PutMsg.
            message->Release();
            queue.PutMsg(message);
        }
    });
    for (auto _ : state) {
        const long before = sink.received;
        asked.fetch_add(1, std::memory_order_release);
        // ProcessEvents may return for other work, so only a changed count ends the iteration.
        while (sink.received == before)
            application.ProcessEvents(-1);
    }
    stop.store(true, std::memory_order_release);
    // The worker uses queue and the atomics by reference, so it must end before they are
    // destroyed.
    worker.join();
    queue.CeaseReactingFromMainLoop();
}
// Wall time, because the main thread's CPU time would leave out its sleep.
BENCHMARK(BM_PutMsgFromWorkerToMainLoopCommand)->UseRealTime();

class Listener : public QORBaseUnknown {
public:
    void OnEvent(const char*, void*, QORNotification*, void*, int) { ++calls; }
    long calls = 0;
};

void BM_DispatchCallbacks(benchmark::State& state)
{
    QORCallbackManager publisher;
    // Bounds the benchmark's argument: above 8, the loop would run past the array.
    Listener listeners[8];
    for (long i = 0; i < state.range(0); ++i)
        AddCallback(&listeners[i], &publisher, "E", static_cast<QORSubscriberMethod>(&Listener::OnEvent), nullptr);
    for (auto _ : state)
        benchmark::DoNotOptimize(publisher.DispatchCallbacks("E", nullptr, nullptr));
}
// The difference between the two results, divided by 7, approximates the cost of one more
// listener.
BENCHMARK(BM_DispatchCallbacks)->Arg(1)->Arg(8);

} // namespace
