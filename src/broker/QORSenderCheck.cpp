// The broker's check of a declaration's sender, on worker threads.
#include "QORSenderCheck.h"

#include "QORUtilities.h"

#include <strings.h>

#include <cstdint>
#include <cstring>

namespace {

// Enough for a name of both IP families on a few interfaces; the rest of a
// longer answer is not looked at, which keeps the check's cost bounded.
constexpr int kMaxHostAddresses = 16;

bool Contains(const QORAddressText* addresses, int count, const char* address)
{
    for (int i = 0; i < count; ++i)
        if (std::strcmp(addresses[i], address) == 0)
            return true;
    return false;
}

// A peer on this machine may name this machine in any way.
bool NamesThisMachine(const char* host, const QORAddressText* addresses, int count)
{
    char ownName[256];
    bool hasOwnName = QORGetHostName(ownName, sizeof ownName) == 0 && *ownName;
    if (hasOwnName && ::strcasecmp(host, ownName) == 0)
        return true;
    for (int i = 0; i < count; ++i)
        if (QORIsLoopbackAddress(addresses[i]))
            return true;
    if (count == 0 || !hasOwnName)
        return false;
    QORAddressText ownAddresses[kMaxHostAddresses];
    int ownCount = QORGetHostAddresses(ownName, ownAddresses, kMaxHostAddresses);
    for (int i = 0; i < count; ++i)
        if (Contains(ownAddresses, ownCount, addresses[i]))
            return true;
    return false;
}

} // namespace

QORSenderCheck::QORSenderCheck(QORWakeSocket wake, int maxWaitMs) : _wake(wake), _maxWaitMs(maxWaitMs) {}

QORSenderCheck::~QORSenderCheck()
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _quitting = true;
        _jobs.clear();
    }
    _jobReady.notify_all();
    // A worker inside a look-up ends when the resolver gives up.
    for (std::thread& worker : _workers)
        worker.join();
}

// Started at the first check: a broker that is never declared to (a
// fuzzer's, a test's) starts no thread.
void QORSenderCheck::StartWorkers()
{
    if (!_workers.empty())
        return;
    for (int i = 0; i < kWorkers; ++i)
        _workers.emplace_back(&QORSenderCheck::Work, this);
}

bool QORSenderCheck::Submit(unsigned long long id, const char* host, const char* senderAddress)
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (_jobs.size() >= kMaxPending)
            return false;
        StartWorkers();
        _jobs.push_back({id, host ? host : "", senderAddress ? senderAddress : "", QORGetCurrentMilliseconds()});
    }
    _jobReady.notify_one();
    return true;
}

std::vector<QORSenderCheck::Result> QORSenderCheck::Collect()
{
    std::lock_guard<std::mutex> lock(_mutex);
    std::vector<Result> results;
    results.swap(_results);
    return results;
}

void QORSenderCheck::Work()
{
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(_mutex);
            _jobReady.wait(lock, [this] { return _quitting || !_jobs.empty(); });
            if (_quitting)
                return;
            job = std::move(_jobs.front());
            _jobs.pop_front();
        }
        Result result;
        if (QORGetCurrentMilliseconds() - job.submittedMs < _maxWaitMs)
            result = Check(job.host.c_str(), job.sender.c_str());
        result.id = job.id;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            if (_quitting)
                return;
            _results.push_back(std::move(result));
        }
        QORWake(_wake);
    }
}

// Whether the declared host is where the declaration came from, so that no
// peer can list a daemon at someone else's address (the host would connect
// there and trust what it sends). Costs at most two look-ups.
QORSenderCheck::Result QORSenderCheck::Check(const char* host, const char* senderAddress)
{
    Result result;
    result.checked = true;
    if (!senderAddress || !*senderAddress || !host)
        return result;
    QORAddressText addresses[kMaxHostAddresses];
    int count = QORGetHostAddresses(host, addresses, kMaxHostAddresses);
    if (QORIsLoopbackAddress(senderAddress))
        result.namesSender = NamesThisMachine(host, addresses, count);
    else
        result.namesSender = Contains(addresses, count, senderAddress);
    if (!result.namesSender)
        return result;
    for (int i = 0; i < count && static_cast<int>(result.addresses.size()) < kMaxAddresses; ++i)
        result.addresses.emplace_back(addresses[i]);
    // The machine's own name may not resolve here: a loopback sender's
    // daemon is then probed on loopback.
    if (result.addresses.empty())
        result.addresses.emplace_back("127.0.0.1");
    return result;
}
