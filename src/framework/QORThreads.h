#pragma once

#include "QORExport.h"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

// A thread object. Run starts a thread that runs the virtual body Begin with
// the argument given at construction; without an override Begin calls the
// function given to SetFunction.
//
// Destroying an object whose thread still runs joins that thread. A derived
// class that overrides Begin must call Join in its own destructor: by the time
// the base destructor runs, the derived part (and its Begin) is gone. Do not
// destroy the object from its own thread: the thread is then left detached.
class QORVR_EXPORT QORThreads {
public:
    enum Status { NeverStarted = 0, Running = 1, Ending = 2, Ended = 3 };

    // The name, when given, names the system thread (its first 15 bytes). The
    // three ints are kept for the call form and have no effect.
    QORThreads(const char* name = nullptr, void* argument = nullptr, int = -1, int = 0, int = 0);
    virtual ~QORThreads();
    QORThreads(const QORThreads&) = delete;
    QORThreads& operator=(const QORThreads&) = delete;

    // 0 when the thread started, -1 when it could not. An earlier run of this
    // object is joined first (it waits while that body is still finishing);
    // calling Run from the object's own thread fails.
    virtual int Run(int = 0);
    // The thread body. The default calls the SetFunction function with the
    // argument and returns its result; -1 when no function was given.
    virtual int Begin(void* argument);
    virtual void SetFunction(int (*function)(void*));
    // Waits until the thread has ended; 0, also when it never started. -1
    // when called from the object's own thread, which cannot wait for itself.
    virtual int Join();
    // Marks the thread as ending (GetStatus gives Ending); the body sees it
    // there and decides when to return. Always 0.
    virtual int End(int = 0);
    // A thread cannot be stopped by force safely: marks it as ending, like
    // End, and returns -1 to say it was not killed.
    virtual int Kill();
    // Non-zero from Run until the body has returned.
    virtual int IsRunning();
    virtual int GetStatus();
    // The GetCurrentThreadId of the object's thread, known as soon as Run
    // returns; 0 before the first Run.
    virtual unsigned int GetThreadId();
    // What the last body returned; -1 when it ended by an exception. Valid
    // once IsRunning gives 0.
    virtual int GetThreadReturnCode();
    // Writes the text on the "QORThreads" trace channel, after the thread's
    // name when it has one.
    virtual void EmitTrace(const char* text);

    const char* GetName() const { return _name.c_str(); }

    // A small number for the calling thread, handed out from a process-wide
    // counter on first use: never 0, never given to another thread.
    static unsigned int GetCurrentThreadId();

private:
    void RunBody(unsigned int threadId);
    bool IsOwnThread() const;
    void JoinFinishedThread();

    std::string _name;
    void* _argument;
    std::atomic<int (*)(void*)> _function{nullptr};

    std::mutex _threadMutex; // guards _thread against concurrent Run/Join
    std::thread _thread;
    std::atomic<int> _running{0};
    std::atomic<int> _status{NeverStarted};
    std::atomic<unsigned int> _threadId{0};
    std::atomic<int> _returnCode{0};
};
