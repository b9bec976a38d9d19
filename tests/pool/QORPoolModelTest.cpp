// Producers add events of several kinds while consumers, each on its own
// thread with its own iterators, synchronize, update and walk. A reference
// model, the log of arrivals, predicts every walk exactly.

#include "QORMTDataPool.h"
#include "QORThreads.h"
#include "QORVRClientIterator.h"
#include "PoolTestHelpers.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace pooltest;

namespace {

constexpr int kReferences = 6;
constexpr int kProducers = 3;
constexpr int kEventsPerProducer = 1000;
constexpr int kTotal = kProducers * kEventsPerProducer;
constexpr int kConsumers = 2;
constexpr unsigned kSeed = 20240611;
constexpr int kEventsBetweenCleanings = 300;

struct ModelRun {
    QORMTDataPool pool;

    // Arrivals are stamped and added in one order, as the device manager does;
    // an event's stamp (in seconds) is its sequence number.
    std::mutex arrival;
    int lastSequence = 0;
    std::vector<int> referenceOf = std::vector<int>(kTotal + 1, -1);
    std::atomic<int> stamped{0}; // stamped, perhaps not yet in the pool
    std::atomic<int> added{0};   // in the pool

    std::atomic<int> consumersReady{0};

    // The pool is cleaned once every consumer has synchronized since the
    // previous cleaning, so a consumer that keeps up sees every event.
    std::mutex cleaning;
    int generation = 0;
    int markedIn[kConsumers] = {-1, -1};
    bool finished[kConsumers] = {false, false};
    int cleanings = 0;

    std::mutex failureMutex;
    std::string failure;
    std::atomic<int> failed{0};

    int Cleanings()
    {
        std::lock_guard<std::mutex> guard(cleaning);
        return cleanings;
    }

    void Fail(const std::string& text)
    {
        std::lock_guard<std::mutex> guard(failureMutex);
        if (failure.empty())
            failure = text;
        failed = 1;
    }
};

void Produce(ModelRun& run, int producer)
{
    std::mt19937 random(kSeed + producer);
    for (int i = 0; i < kEventsPerProducer && !run.failed; ++i) {
        int reference = static_cast<int>(random() % kReferences);
        {
            std::lock_guard<std::mutex> guard(run.arrival);
            int sequence = ++run.lastSequence;
            run.referenceOf[sequence] = reference;
            run.stamped.store(sequence, std::memory_order_release);
            run.pool.AddEvent(new QORVRDeviceEvent(producer, reference, QORTimeValue{sequence, 0},
                                                   new CountedField(), nullptr));
            run.added.store(sequence, std::memory_order_release);
        }
        if (random() % 8 == 0)
            std::this_thread::yield();
        // Now and then the producer lets a cleaning happen first, so that the
        // run goes through several cycles however fast it is produced.
        if (i % kEventsBetweenCleanings == kEventsBetweenCleanings - 1) {
            const int seen = run.Cleanings();
            if (!qorvrtest::WaitUntil([&] { return run.failed || run.Cleanings() > seen; }))
                run.Fail("no cleaning while a producer waited for one");
        }
    }
}

struct Tracked {
    std::unique_ptr<QORVRClientIterator> client;
    std::set<int> follows;
    int last = 0; // every event up to this sequence has been accounted for
    long delivered = 0;
    bool permanent = true;
};

std::unique_ptr<Tracked> Track(ModelRun& run, std::set<int> follows, int last, bool permanent)
{
    QORListValQORVRDeviceEvent kinds = Kinds({});
    for (int reference : follows)
        kinds.Append(QORVRDeviceEvent(7, reference, QORTimeValue{0, 0}, nullptr, nullptr));
    auto tracked = std::make_unique<Tracked>();
    tracked->client = std::make_unique<QORVRClientIterator>(&run.pool, kinds, QORThreads::GetCurrentThreadId());
    tracked->follows = std::move(follows);
    tracked->last = last;
    tracked->permanent = permanent;
    return tracked;
}

// The sequence numbers of the walk, newest first, read in either direction.
std::vector<int> Walk(QORVRClientIterator& client, bool newestFirst, ModelRun& run)
{
    std::vector<int> sequences;
    if (newestFirst) {
        for (QORVRDeviceEvent* e = client.Current(); e && sequences.size() <= kTotal; e = client.Older())
            sequences.push_back(e->GetTimestamp().seconds);
    } else {
        for (QORVRDeviceEvent* e = client.Oldest(); e && sequences.size() <= kTotal; e = client.Newer())
            sequences.push_back(e->GetTimestamp().seconds);
        std::reverse(sequences.begin(), sequences.end());
    }
    if (sequences.size() > kTotal)
        run.Fail("a walk does not end");
    return sequences;
}

std::string Text(const std::vector<int>& sequences)
{
    std::string text;
    for (int s : sequences)
        text += std::to_string(s) + ' ';
    return text;
}

void Consume(ModelRun& run, int consumer, const std::vector<std::set<int>>& permanentKinds)
{
    std::mt19937 random(kSeed + 100 + consumer);
    std::vector<std::unique_ptr<Tracked>> tracked;
    for (const std::set<int>& kinds : permanentKinds)
        tracked.push_back(Track(run, kinds, 0, true));
    ++run.consumersReady;

    bool allArrived = false;
    int synchronizedUpTo = 0;
    while (!allArrived && !run.failed) {
        int generation;
        {
            std::lock_guard<std::mutex> guard(run.cleaning);
            generation = run.generation;
        }
        const int before = run.added.load(std::memory_order_acquire);
        allArrived = before == kTotal;
        tracked[random() % tracked.size()]->client->Synchronize();
        const int after = run.stamped.load(std::memory_order_acquire);

        std::vector<std::vector<int>> walks;
        int newestSeen = before;
        for (auto& t : tracked) {
            t->client->UpdateIterationBounds();
            walks.push_back(Walk(*t->client, random() % 2 == 0, run));
            if (!walks.back().empty())
                newestSeen = std::max(newestSeen, walks.back().front());
        }
        if (newestSeen > after) {
            run.Fail("an event newer than any stamped one");
            break;
        }

        // The synchronization copied every event up to some sequence S: all
        // that the previous one copied, all that were in the pool before it
        // began, and all up to the newest one delivered. The permanent
        // iterators of a consumer follow every kind together, so S is the
        // largest of those three. Each window holds the events of its kinds
        // that arrived since the previous update, nothing else.
        synchronizedUpTo = std::max(synchronizedUpTo, newestSeen);
        for (size_t k = 0; k < tracked.size(); ++k) {
            Tracked& t = *tracked[k];
            std::vector<int> expected;
            for (int s = synchronizedUpTo; s > t.last; --s) {
                if (t.follows.count(run.referenceOf[s]))
                    expected.push_back(s);
            }
            if (walks[k] != expected) {
                run.Fail("consumer " + std::to_string(consumer) + " iterator " + std::to_string(k) + " after " +
                         std::to_string(t.last) + ": walked " + Text(walks[k]) + "expected " + Text(expected));
                break;
            }
            t.last = synchronizedUpTo;
            t.delivered += static_cast<long>(walks[k].size());

            // A second update with nothing synchronized in between opens empty windows.
            if (random() % 4 == 0) {
                t.client->UpdateIterationBounds();
                if (t.client->Current() || t.client->Oldest())
                    run.Fail("a window reopened on events already delivered");
            }
        }

        // Now and then an iterator comes or goes on this thread.
        if (random() % 6 == 0) {
            if (!tracked.back()->permanent) {
                tracked.pop_back();
            } else {
                std::set<int> kinds;
                while (kinds.empty()) {
                    for (int r = 0; r < kReferences; ++r)
                        if (random() % 3 == 0)
                            kinds.insert(r);
                }
                tracked.push_back(Track(run, kinds, synchronizedUpTo, false));
            }
        }

        std::lock_guard<std::mutex> guard(run.cleaning);
        if (generation == run.generation)
            run.markedIn[consumer] = generation;
        bool everyoneSynchronized = true;
        for (int c = 0; c < kConsumers; ++c)
            everyoneSynchronized = everyoneSynchronized && (run.finished[c] || run.markedIn[c] == run.generation);
        if (everyoneSynchronized) {
            run.pool.Clean();
            ++run.generation;
            ++run.cleanings;
        }
    }

    // Every event of the followed kinds reached each permanent iterator once.
    for (size_t k = 0; k < tracked.size() && !run.failed; ++k) {
        if (!tracked[k]->permanent)
            continue;
        long expected = 0;
        for (int s = 1; s <= kTotal; ++s)
            expected += tracked[k]->follows.count(run.referenceOf[s]);
        if (tracked[k]->delivered != expected)
            run.Fail("iterator " + std::to_string(k) + " got " + std::to_string(tracked[k]->delivered) + " of " +
                     std::to_string(expected));
    }
    std::lock_guard<std::mutex> guard(run.cleaning);
    run.finished[consumer] = true;
}

} // namespace

TEST(QORPoolModel, ConcurrentWalksDeliverExactlyWhatArrivedSinceTheirPreviousUpdate)
{
    int cleanings = 0;
    {
        ModelRun run;
        const std::vector<std::vector<std::set<int>>> kinds = {
            {{0, 1, 2}, {2, 3, 4, 5}},
            {{0, 3, 4, 5}, {1, 2, 5}},
        };
        // Each consumer's permanent iterators follow every kind together.
        std::vector<std::thread> consumers;
        for (int c = 0; c < kConsumers; ++c)
            consumers.emplace_back(Consume, std::ref(run), c, kinds[c]);
        // Producers start once every consumer has subscribed: before that the
        // pool would drop the events as seen by nobody.
        bool ready = qorvrtest::WaitUntil([&] { return run.consumersReady == kConsumers; });
        std::vector<std::thread> producers;
        for (int p = 0; ready && p < kProducers; ++p)
            producers.emplace_back(Produce, std::ref(run), p);
        for (auto& t : producers)
            t.join();
        if (!ready)
            run.Fail("consumers never got ready");
        for (auto& t : consumers)
            t.join();

        EXPECT_EQ(run.failure, "");
        EXPECT_EQ(run.added.load(), ready ? kTotal : 0);
        EXPECT_EQ(run.pool.GetThreadPoolCount(), 0) << "every iterator unsubscribed";
        cleanings = run.cleanings;
    }
    EXPECT_GT(cleanings, 2) << "the run went through several cleaning cycles";
    EXPECT_EQ(CountedField::live, 0) << "an event leaked or was destroyed twice";
}
