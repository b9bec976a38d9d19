#pragma once

#include "QORExport.h"
#include "QORRef.h"

#include <atomic>
#include <deque>
#include <string>
#include <thread>
#include <vector>

class QORCommand;
class QORThrMessage;

// The main loop of the process. There is one application per process, made
// on the thread that will run the loop (the main thread); while it exists,
// MainApplication returns it. A second application made meanwhile stays
// inert: its loop calls answer -1.
//
// Each turn of the loop serves, in this order: the messages of the
// main-thread message queues, the application's time-outs that are due, the
// timer ticks of the windows of the main thread, and the delayed destructions
// of commands (only when no notification is being handled). Work that comes
// during a turn waits for the next step or turn that serves it.
//
// Run keeps turning until Exit; an application with its own loop watches
// GetWakeFd and calls ProcessEvents(0) when it is readable. Everything but
// Exit and GetWakeFd belongs to the main thread.
class QORVR_EXPORT QORApplication {
public:
    explicit QORApplication(const char* name = nullptr);
    // Serves the delayed destructions still waiting and drops the time-outs.
    ~QORApplication();
    QORApplication(const QORApplication&) = delete;
    QORApplication& operator=(const QORApplication&) = delete;

    static QORApplication* MainApplication();
    const char* GetName() const { return _name.c_str(); }
    // 1 on the thread that made the application, else 0.
    int IsMainThread() const { return std::this_thread::get_id() == _thread ? 1 : 0; }

    // Turns until Exit is called, then returns its code; -1 when this
    // application cannot run the loop (not the main one, or the wrong thread).
    int Run();
    // Ends Run after the current turn. Any thread.
    void Exit(int code = 0);

    // Waits at most timeoutMs (negative: without limit) for work, serves one
    // turn of all that is ready, and returns how many items it served (0 when
    // the time ran out); -1 when this application cannot run the loop. Never
    // polls: it sleeps on the wake descriptor.
    int ProcessEvents(int timeoutMs);

    // A descriptor that is readable while work is pending: messages to hand
    // over, time-outs or timers that are due, delayed destructions. Any thread.
    int GetWakeFd() const;

    // Calls function(command) once from the loop, delayMs after now (0: as
    // soon as the loop is free). 0 when armed; -1 for a null function, a
    // negative delay, or a call off the main thread.
    int AddTimeOut(int delayMs, QORCommand* command, void* data, void (*function)(QORCommand*));
    // Drops every time-out armed for the command; harmless when there is none.
    void RemoveTimeOut(int, QORCommand* command);

private:
    friend class QORCommand;

    struct TimeOut {
        QORCommand* command;
        void* data;
        void (*function)(QORCommand*);
        long long due;
        unsigned long long sequence;
        bool live;
    };

    bool Serves() const;
    // A command that goes takes its time-outs with it.
    void ForgetCommand(QORCommand* command);

    int RunTurn();
    int ServeQueues();
    int ServeTimeOuts(long long now);
    int ServeTimers(long long now);
    int ServeDelayedDestructions();
    bool CanServeDestructions() const;
    // Keeps the wake descriptor readable while work is pending, and arms the
    // loop's deadline for the earliest time-out or timer to come.
    void RefreshWake();
    bool HasPendingWork(long long now, long long* nextDeadline);
    void CompactTimeOuts();

    std::string _name;
    std::thread::id _thread;
    bool _isMain;
    std::vector<TimeOut> _timeOuts;
    unsigned long long _timeOutSequence;
    // How deeply the loop is re-entered on its thread (a handler may call
    // ProcessEvents again), in one place. The invariant:
    //   0 <= turns <= loops: every turn runs inside a ProcessEvents;
    //   takenMessages holds a buffer for each of the loops levels, and the
    //     level L turn hands over messages only from takenMessages[L-1], so
    //     a nested turn never touches the messages an outer one hands over;
    //   while timeOutWalks > 0 the time-outs are only marked dead, never
    //     erased, so an outer walk's positions stay valid; the last walk
    //     to end compacts them;
    //   delayed destructions are served only at loops == 1 and outside any
    //     delivery (QORDeliveryScope), where no handler can still run.
    // Windows keep their own tick depth and the registries their walking
    // count (QORMainLoop), for the same reason as timeOutWalks.
    struct Nesting {
        int loops = 0;
        int turns = 0;
        int timeOutWalks = 0;
        std::deque<std::vector<QORRef<QORThrMessage>>> takenMessages;
        std::vector<QORRef<QORThrMessage>>& TakenAtThisLevel();
    };
    Nesting _nesting;
    std::atomic<int> _exitRequested;
    std::atomic<int> _exitCode;
};
