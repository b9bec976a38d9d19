#pragma once

#include "QORExport.h"

#include <string>
#include <thread>
#include <vector>

// A hidden window with timers, the stand-in for a platform window. Its timers
// tick, as calls of OnTimer, on the main loop of the thread that created it
// (CreateEx): the application's loop serves the windows of its own thread, and
// the timers of a window created on any other thread never tick. A window
// and its timers are used from that thread only.
class QORVR_EXPORT QORWindow {
public:
    QORWindow();
    virtual ~QORWindow();
    QORWindow(const QORWindow&) = delete;
    QORWindow& operator=(const QORWindow&) = delete;

    // Creates the (hidden) window on the calling thread: 1, or 0 when it exists already.
    int CreateEx(const char* title);
    // Kills every timer; the window can be created again.
    void DestroyWindow();
    // Non-null while the window exists.
    void* GetHandle() const { return _created ? const_cast<QORWindow*>(this) : nullptr; }
    const char* GetTitle() const { return _title.c_str(); }

    // Starts (or restarts) the timer: it ticks every periodMs; with period 0
    // at the next tick step of the loop and then at every turn, until killed.
    // Returns the id, or 0 when the window does not exist, the id is 0 or the
    // caller is not the window's thread.
    virtual unsigned long SetTimer(unsigned long id, unsigned int periodMs);
    // 1 when the timer was running, else 0.
    virtual int KillTimer(unsigned long id);
    // Called on each tick.
    virtual void OnTimer(unsigned long id);

    int HasTimer(unsigned long id) const;

private:
    friend class QORApplication;

    struct Timer {
        unsigned long id;
        unsigned int periodMs;
        long long nextDue;
        unsigned long long sequence;
        bool live;
    };

    bool OnOwnThread() const { return _created && std::this_thread::get_id() == _thread; }
    void CompactTimers();
    static unsigned long long CurrentSequence();

    std::vector<Timer> _timers;
    std::string _title;
    std::thread::id _thread;
    bool _created;
    int _tickDepth;
};
