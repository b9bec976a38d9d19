// The trace's thread-end step on Windows: none. A mingw-w64 DLL runs
// thread_local destructors at thread and process end after the state they
// need may be gone (a crash as a program stops), so nothing is run there. The
// pending text of a thread is freed as soon as its lines are finished; only a
// thread that ends in the middle of a line leaves its (small) text behind.

void QORRunAtThreadEnd(void (*)())
{
}
