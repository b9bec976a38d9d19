// A daemon that is a whole program, and the entry point that runs it.

#include "QORVRExecDaemon.h"

#include "QORSockets.h"
#include "QORUtilities.h"

// Keeps the program's daemon object in _daemon, set by each construction, and runs it from the
// entry point. The call goes through QORVRExecDaemonEntry to Main, which stores the arguments on
// that object before Start, so the loops can already read them. Start then runs either the main
// loop or the bounded debug steps.
QORVRExecDaemon* QORVRExecDaemon::_daemon = nullptr;

struct QORVRExecDaemonEntry {
    static int Main(int argc, char** argv, char** envp) { return QORVRExecDaemon::Main(argc, argv, envp); }
};

int QORVRExecDaemonMain(int argc, char** argv, char** envp)
{
    return QORVRExecDaemonEntry::Main(argc, argv, envp);
}

QORVRExecDaemon::QORVRExecDaemon()
{
    _daemon = this;
}

QORVRExecDaemon::QORVRExecDaemon(const QORVRExecDaemon& other)
    : QORVRDaemon(other), _argc(other._argc), _argv(other._argv), _envp(other._envp)
{
    // A copy takes over as the object that runs, while assignment leaves _daemon alone.
    _daemon = this;
}

QORVRExecDaemon& QORVRExecDaemon::operator=(const QORVRExecDaemon& other)
{
    if (this != &other) {
        QORVRDaemon::operator=(other);
        _argc = other._argc;
        _argv = other._argv;
        _envp = other._envp;
    }
    return *this;
}

QORVRExecDaemon::~QORVRExecDaemon()
{
    // Destroying an older object must not unregister a newer one. An older one still alive is not
    // registered again.
    if (_daemon == this)
        _daemon = nullptr;
    _argv = nullptr;
    _envp = nullptr;
}

int QORVRExecDaemon::Main(int argc, char** argv, char** envp)
{
    if (!_daemon)
        return -1;
    _daemon->_argc = argc;
    _daemon->_argv = argv;
    _daemon->_envp = envp;
    return _daemon->Start();
}

int QORVRExecDaemon::Start()
{
    if (QORGetEnv("Dump_Exec_Daemon"))
        ExecDaemonDebugMainLoop();
    else
        MainLoop();
    return 1;
}

void QORVRExecDaemon::BeginEvents()
{
    // Pings are served between records, so they need not wait for the stream's end.
    while (SendEvent() == 1) {
        QORSockets* client = GetClientSocket();
        if (!client || client->HasFailed())
            return;
        ServePendingPings();
    }
}

int QORVRExecDaemon::DebugSendEvent()
{
    return 1;
}

void QORVRExecDaemon::DebugBeginEvents()
{
    int calls = 0;
    while (calls < kDebugSteps) {
        ++calls;
        if (DebugSendEvent() != 1)
            return;
    }
}

void QORVRExecDaemon::ExecDaemonDebugMainLoop()
{
    DebugBeginEvents();
}
