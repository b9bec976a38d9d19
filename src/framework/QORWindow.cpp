// A hidden window whose timers tick on its thread's main loop.

#include "QORWindow.h"

#include "QORApplication.h"
#include "QORMainLoop.h"

#include <algorithm>
#include <atomic>

namespace {

// Keeps a window's timers in a vector and lists the window with the main loop, under the loop's
// mutex, from CreateEx until DestroyWindow. Killing a timer first marks it dead; the entry is
// erased only when no tick step is walking the vector. SetTimer stamps each start with the next
// value of this counter, which all windows share.
std::atomic<unsigned long long> timerSequence{0};

} // namespace

QORWindow::QORWindow() : _created(false), _tickDepth(0) {}

QORWindow::~QORWindow()
{
    // Takes the window off the loop's list, so no pointer to a dead window stays there.
    DestroyWindow();
}

int QORWindow::CreateEx(const char* title)
{
    if (_created)
        return 0;
    _title = title ? title : "";
    _thread = std::this_thread::get_id();
    _created = true;
    QORMainLoop& loop = QORMainLoop::Get();
    std::lock_guard<std::mutex> guard(loop.mutex);
    loop.windows.push_back(this);
    return 1;
}

void QORWindow::DestroyWindow()
{
    if (!_created)
        return;
    for (Timer& timer : _timers)
        timer.live = false;
    CompactTimers();
    _created = false;
    QORMainLoop& loop = QORMainLoop::Get();
    std::lock_guard<std::mutex> guard(loop.mutex);
    loop.RemoveLocked(loop.windows, this);
}

unsigned long QORWindow::SetTimer(unsigned long id, unsigned int periodMs)
{
    if (id == 0 || !OnOwnThread())
        return 0;
    // The product is formed in 64 bits; in 32 unsigned bits it would overflow from 4295 ms on.
    const long long nextDue = QORMainLoop::Now() + static_cast<long long>(periodMs) * 1000000LL;
    const unsigned long long sequence = ++timerSequence;
    auto running = std::find_if(_timers.begin(), _timers.end(),
                                [id](const Timer& timer) { return timer.live && timer.id == id; });
    // A restart overwrites the live entry in place, so an id is live at most once. Dead entries
    // are passed over: a timer killed during a tick and set again gets a new entry at the end.
    if (running != _timers.end())
        *running = {id, periodMs, nextDue, sequence, true};
    else
        _timers.push_back({id, periodMs, nextDue, sequence, true});

    QORApplication* application = QORApplication::MainApplication();
    if (application && application->IsMainThread()) {
        QORMainLoop& loop = QORMainLoop::Get();
        if (periodMs == 0)
            loop.SignalFromLoopThread();
        else
            loop.ArmEarlier(nextDue);
    }
    return id;
}

int QORWindow::KillTimer(unsigned long id)
{
    if (!OnOwnThread())
        return 0;
    int killed = 0;
    for (Timer& timer : _timers) {
        if (timer.live && timer.id == id) {
            // Only marked here, so that a kill from inside OnTimer does not shift the positions of
            // the walk.
            timer.live = false;
            killed = 1;
        }
    }
    CompactTimers();
    return killed;
}

void QORWindow::OnTimer(unsigned long) {}

int QORWindow::HasTimer(unsigned long id) const
{
    return std::any_of(_timers.begin(), _timers.end(),
                       [id](const Timer& timer) { return timer.live && timer.id == id; })
               ? 1
               : 0;
}

void QORWindow::CompactTimers()
{
    // A tick step walks the timers by position: it compacts them when it ends.
    if (_tickDepth > 0)
        return;
    _timers.erase(std::remove_if(_timers.begin(), _timers.end(), [](const Timer& timer) { return !timer.live; }),
                  _timers.end());
}

unsigned long long QORWindow::CurrentSequence()
{
    return timerSequence.load();
}
