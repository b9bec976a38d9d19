// The trace's thread-end step on Linux: glibc runs a thread_local's
// destructor soundly as a thread ends, so a small guard runs the step.

namespace {

struct ThreadEndGuard {
    void (*step)() = nullptr;
    ~ThreadEndGuard()
    {
        if (step)
            step();
    }
};

thread_local ThreadEndGuard threadEnd;

} // namespace

void QORRunAtThreadEnd(void (*step)())
{
    threadEnd.step = step;
}
