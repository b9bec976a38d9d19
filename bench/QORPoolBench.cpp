// Per-event costs of the event pool: the connection threads' AddEvent, a
// consuming thread's Synchronize of its pool copy, and a client's full walk.
// Arguments: the number of references (kinds) the events spread over, and the
// number of events pooled between two cleanings (the pool holds up to twice
// as many). The pool's work per event does not depend on the second; its time
// does, through the caches, until the pooled copies no longer fit in them:
// the figures at 65536 and 262144 pooled events match.

#include "QORDeviceGenericField.h"
#include "QORInfoDeviceEvent.h"
#include "QORMTDataPool.h"
#include "QORThreadDataPool.h"
#include "QORVRClientIterator.h"
#include "QORVRDeviceEvent.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

// Events arriving together between two consumer cycles (35 k records/s at 1000 Hz).
constexpr int kBatch = 32;

using Clock = std::chrono::steady_clock;

// Builds tracker-like events (seven doubles, a named kind) with strictly
// increasing stamps, spread round-robin over the references.
class Source {
public:
    explicit Source(int references) : _references(references) { _info.SetInfoType("Tracker", 1); }

    QORVRDeviceEvent* Next()
    {
        const double pose[7] = {0.1, 0.2, 0.3, 0.0, 0.0, 0.0, 1.0};
        auto* value = new QORDeviceGenericField(0, nullptr, 1, &_count, 7, pose);
        int reference = _count % _references;
        ++_count;
        return new QORVRDeviceEvent(1, reference, QORTimeValue{_count / 1000000, _count % 1000000}, value, &_info);
    }

    void Fill(std::vector<QORVRDeviceEvent*>& events, int count)
    {
        events.clear();
        for (int i = 0; i < count; ++i)
            events.push_back(Next());
    }

    QORListValQORVRDeviceEvent Kinds() const
    {
        QORListValQORVRDeviceEvent kinds;
        for (int r = 0; r < _references; ++r)
            kinds.Append(QORVRDeviceEvent(1, r, QORTimeValue{0, 0}, nullptr, &_info));
        return kinds;
    }

private:
    int _references;
    int _count = 0;
    QORInfoDeviceEvent _info;
};

// Cleans the pool after every cleaningPeriod events, as a dispatch cycle does.
class Cleaner {
public:
    Cleaner(QORMTDataPool& pool, long cleaningPeriod) : _pool(pool), _period(cleaningPeriod) {}

    void Added(int count)
    {
        _sinceCleaning += count;
        if (_sinceCleaning >= _period) {
            _pool.Clean();
            _sinceCleaning = 0;
        }
    }

private:
    QORMTDataPool& _pool;
    long _period;
    long _sinceCleaning = 0;
};

// The timed part of each iteration, in nanoseconds.
class Timings {
public:
    void Add(benchmark::State& state, double nanoseconds, long events)
    {
        state.SetIterationTime(nanoseconds / 1e9);
        _total += nanoseconds;
        _events += events;
        if (events > 0)
            _perEvent.push_back(nanoseconds / static_cast<double>(events));
    }

    // ns_per_event: the mean, cleanings' aftermath included (trimming the
    // copies, the allocator taking back what a cleaning freed);
    // median_ns_per_event: a typical iteration, what steady arrival costs.
    void Report(benchmark::State& state)
    {
        state.SetItemsProcessed(_events);
        state.counters["ns_per_event"] = _events > 0 ? _total / static_cast<double>(_events) : 0.0;
        if (!_perEvent.empty()) {
            auto middle = _perEvent.begin() + static_cast<long>(_perEvent.size() / 2);
            std::nth_element(_perEvent.begin(), middle, _perEvent.end());
            state.counters["median_ns_per_event"] = *middle;
        }
    }

    long Events() const { return _events; }

private:
    double _total = 0;
    long _events = 0;
    std::vector<double> _perEvent;
};

double Since(Clock::time_point start)
{
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
}

void BM_MTDataPoolAddEvent(benchmark::State& state)
{
    Source source(static_cast<int>(state.range(0)));
    QORMTDataPool pool;
    QORListValQORVRDeviceEvent kinds = source.Kinds();
    QORVRClientIterator client(&pool, kinds, 1); // events are kept only while someone subscribes
    Cleaner cleaner(pool, state.range(1));
    std::vector<QORVRDeviceEvent*> events;
    Timings timings;
    for (auto _ : state) {
        source.Fill(events, kBatch);
        auto start = Clock::now();
        for (QORVRDeviceEvent* event : events)
            pool.AddEvent(event);
        timings.Add(state, Since(start), kBatch);
        cleaner.Added(kBatch);
    }
    timings.Report(state);
}

void BM_ThreadDataPoolSynchronize(benchmark::State& state)
{
    Source source(static_cast<int>(state.range(0)));
    QORMTDataPool pool;
    QORListValQORVRDeviceEvent kinds = source.Kinds();
    QORVRClientIterator client(&pool, kinds, 1);
    QORThreadDataPool* copy = client.GetParent();
    Cleaner cleaner(pool, state.range(1));
    std::vector<QORVRDeviceEvent*> events;
    Timings timings;
    for (auto _ : state) {
        source.Fill(events, kBatch);
        for (QORVRDeviceEvent* event : events)
            pool.AddEvent(event);
        auto start = Clock::now();
        copy->Synchronize();
        timings.Add(state, Since(start), kBatch);
        cleaner.Added(kBatch);
    }
    timings.Report(state);
}

void BM_ClientIteratorFullWalk(benchmark::State& state)
{
    Source source(static_cast<int>(state.range(0)));
    QORMTDataPool pool;
    QORListValQORVRDeviceEvent kinds = source.Kinds();
    QORVRClientIterator client(&pool, kinds, 1);
    Cleaner cleaner(pool, state.range(1));
    std::vector<QORVRDeviceEvent*> events;
    Timings timings;
    for (auto _ : state) {
        source.Fill(events, kBatch);
        for (QORVRDeviceEvent* event : events)
            pool.AddEvent(event);
        client.Synchronize();
        client.UpdateIterationBounds();
        auto start = Clock::now();
        long walked = 0;
        for (QORVRDeviceEvent* e = client.Current(); e; e = client.Older())
            ++walked;
        timings.Add(state, Since(start), walked);
        cleaner.Added(kBatch);
    }
    if (timings.Events() != static_cast<long>(state.iterations()) * kBatch)
        state.SkipWithError("the walk did not return every new event once");
    timings.Report(state);
}

// The cycle a dispatcher runs per wake-up with one client: synchronize, update, walk.
void BM_ConsumerCycle(benchmark::State& state)
{
    Source source(static_cast<int>(state.range(0)));
    QORMTDataPool pool;
    QORListValQORVRDeviceEvent kinds = source.Kinds();
    QORVRClientIterator client(&pool, kinds, 1);
    Cleaner cleaner(pool, state.range(1));
    std::vector<QORVRDeviceEvent*> events;
    Timings timings;
    for (auto _ : state) {
        source.Fill(events, kBatch);
        for (QORVRDeviceEvent* event : events)
            pool.AddEvent(event);
        auto start = Clock::now();
        client.Synchronize();
        client.UpdateIterationBounds();
        for (QORVRDeviceEvent* e = client.Current(); e; e = client.Older())
            benchmark::DoNotOptimize(e);
        timings.Add(state, Since(start), kBatch);
        cleaner.Added(kBatch);
    }
    timings.Report(state);
}

void PoolArguments(benchmark::internal::Benchmark* benchmark)
{
    benchmark->ArgNames({"refs", "pooled"});
    for (long references : {1, 4, 16})
        for (long pooled : {256, 65536, 262144})
            benchmark->Args({references, pooled});
    benchmark->UseManualTime();
}

} // namespace

BENCHMARK(BM_MTDataPoolAddEvent)->Apply(PoolArguments);
BENCHMARK(BM_ThreadDataPoolSynchronize)->Apply(PoolArguments);
BENCHMARK(BM_ClientIteratorFullWalk)->Apply(PoolArguments);
BENCHMARK(BM_ConsumerCycle)->Apply(PoolArguments);
