// The token stream: one record written on one end of a loopback connection
// and read on the other, both ends driven from the benchmark's thread so that
// no scheduling enters the figure.

#include "QORSocketConnector.h"
#include "QORSockets.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

// A connected pair of token streams on loopback: "daemon" writes records,
// "host" reads them and answers.
struct StreamPair {
    std::unique_ptr<QORSockets> daemon;
    std::unique_ptr<QORSockets> host;

    bool Open()
    {
        QORSocketConnector listener(0);
        if (listener.Declare() != 0)
            return false;
        host = std::make_unique<QORSockets>();
        host->SetOptions(0);
        if (host->Connect(listener.GetPort(), "localhost") != 0)
            return false;
        QORSockets* accepted = nullptr;
        if (listener.Accept(&accepted) != 0)
            return false;
        daemon.reset(accepted);
        daemon->SetOptions(0);
        return true;
    }
};

void WriteRecord(QORSockets& out, int integers, int doubles, int counter)
{
    out << 1;
    for (int i = 0; i < integers; ++i)
        out << counter + i;
    for (int i = 0; i < doubles; ++i)
        out << counter * 0.5 + i;
    out.Flush();
}

// Reads the record back; the sum keeps the reads from being optimised away.
double ReadRecord(QORSockets& in, int integers, int doubles)
{
    int reference = 0;
    in >> reference;
    double sum = reference;
    for (int i = 0; i < integers; ++i) {
        int value = 0;
        in >> value;
        sum += value;
    }
    for (int i = 0; i < doubles; ++i) {
        double value = 0.0;
        in >> value;
        sum += value;
    }
    return sum;
}

// range(0): integers, range(1): doubles of the record.
void BM_TokenStreamRecord(benchmark::State& state)
{
    StreamPair pair;
    if (!pair.Open()) {
        state.SkipWithError("cannot open a loopback connection");
        return;
    }
    int integers = static_cast<int>(state.range(0));
    int doubles = static_cast<int>(state.range(1));
    int counter = 0;
    for (auto _ : state) {
        WriteRecord(*pair.daemon, integers, doubles, ++counter);
        benchmark::DoNotOptimize(ReadRecord(*pair.host, integers, doubles));
    }
    if (pair.host->HasFailed() || pair.daemon->HasFailed())
        state.SkipWithError("the stream failed");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TokenStreamRecord)->ArgNames({"ints", "doubles"})->Args({1, 0})->Args({0, 7})->Args({0, 64});

// The whole exchange of one record: the record, then the host's "OK" read
// back by the daemon.
void BM_TokenStreamRecordAndAnswer(benchmark::State& state)
{
    StreamPair pair;
    if (!pair.Open()) {
        state.SkipWithError("cannot open a loopback connection");
        return;
    }
    int integers = static_cast<int>(state.range(0));
    int doubles = static_cast<int>(state.range(1));
    int counter = 0;
    char answer[32];
    for (auto _ : state) {
        WriteRecord(*pair.daemon, integers, doubles, ++counter);
        benchmark::DoNotOptimize(ReadRecord(*pair.host, integers, doubles));
        *pair.host << "OK";
        pair.host->Flush();
        *pair.daemon >> answer;
        benchmark::DoNotOptimize(answer[0]);
    }
    if (pair.host->HasFailed() || pair.daemon->HasFailed())
        state.SkipWithError("the stream failed");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TokenStreamRecordAndAnswer)->ArgNames({"ints", "doubles"})->Args({1, 0})->Args({0, 7})->Args({0, 64});

} // namespace
