// Thread objects over std::thread, and the process's small thread numbers.

#include "QORThreads.h"

#include "QORTrace.h"

#include <pthread.h>

#include <string>
#include <system_error>

namespace {

std::atomic<unsigned int> lastThreadId{0};
thread_local unsigned int currentThreadId = 0;

unsigned int NextThreadId()
{
    return lastThreadId.fetch_add(1, std::memory_order_relaxed) + 1;
}

QORTrace& ThreadsChannel()
{
    static QORTrace channel("QORThreads", nullptr, 0, "STDERR", 1024);
    return channel;
}

void NameCurrentThread(const std::string& name)
{
    if (name.empty())
        return;
    // The system keeps at most 15 bytes and a NUL.
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

} // namespace

unsigned int QORThreads::GetCurrentThreadId()
{
    if (currentThreadId == 0)
        currentThreadId = NextThreadId();
    return currentThreadId;
}

QORThreads::QORThreads(const char* name, void* argument, int, int, int)
    : _name(name ? name : ""), _argument(argument)
{
}

QORThreads::~QORThreads()
{
    bool ownThread = IsOwnThread();
    std::lock_guard<std::mutex> guard(_threadMutex);
    if (!_thread.joinable())
        return;
    // An object destroyed by its own thread cannot wait for itself.
    if (ownThread)
        _thread.detach();
    else
        _thread.join();
}

// Checked without the thread mutex: a body calling Run or Join on its own
// object while another thread holds the mutex in Join must not deadlock.
// Thread numbers are never reused, so only the object's thread matches.
bool QORThreads::IsOwnThread() const
{
    return currentThreadId != 0 && currentThreadId == _threadId.load();
}

void QORThreads::JoinFinishedThread()
{
    if (_thread.joinable())
        _thread.join();
}

int QORThreads::Run(int)
{
    if (IsOwnThread())
        return -1;
    std::lock_guard<std::mutex> guard(_threadMutex);
    JoinFinishedThread();

    unsigned int threadId = NextThreadId();
    _threadId.store(threadId);
    _returnCode.store(0);
    _status.store(Running);
    _running.store(1);
    try {
        _thread = std::thread(&QORThreads::RunBody, this, threadId);
    } catch (const std::system_error&) {
        _running.store(0);
        _status.store(Ended);
        return -1;
    }
    return 0;
}

void QORThreads::RunBody(unsigned int threadId)
{
    currentThreadId = threadId;
    NameCurrentThread(_name);
    int result = -1;
    try {
        result = Begin(_argument);
    } catch (...) {
        // An exception must not leave the thread: that would end the process.
        result = -1;
    }
    _returnCode.store(result);
    _status.store(Ended);
    _running.store(0);
}

int QORThreads::Begin(void* argument)
{
    int (*function)(void*) = _function.load();
    return function ? function(argument) : -1;
}

void QORThreads::SetFunction(int (*function)(void*))
{
    _function.store(function);
}

int QORThreads::Join()
{
    if (IsOwnThread())
        return -1;
    std::lock_guard<std::mutex> guard(_threadMutex);
    JoinFinishedThread();
    return 0;
}

int QORThreads::End(int)
{
    int running = Running;
    _status.compare_exchange_strong(running, Ending);
    return 0;
}

int QORThreads::Kill()
{
    End(0);
    return -1;
}

int QORThreads::IsRunning()
{
    return _running.load();
}

int QORThreads::GetStatus()
{
    return _status.load();
}

unsigned int QORThreads::GetThreadId()
{
    return _threadId.load();
}

int QORThreads::GetThreadReturnCode()
{
    return _returnCode.load();
}

void QORThreads::EmitTrace(const char* text)
{
    std::string line = _name.empty() ? std::string() : _name + ": ";
    if (text)
        line += text;
    ThreadsChannel().TraPutLN(line.c_str());
}
