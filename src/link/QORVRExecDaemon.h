#pragma once

#include "QORExport.h"
#include "QORVRDaemon.h"

class QORVRExecDaemon;

// The entry point of a daemon program: hands the program's arguments to the
// one QORVRExecDaemon object the program made and runs it on the calling
// thread. Returns what the daemon's Start returns (1), or -1 when the program
// made no daemon object. A program's main is typically
//   int main(int argc, char** argv, char** envp)
//   {
//       MyDaemon daemon;
//       daemon.SetName("MyDevice");
//       return QORVRExecDaemonMain(argc, argv, envp) == 1 ? 0 : 1;
//   }
QORVR_EXPORT int QORVRExecDaemonMain(int argc, char** argv, char** envp);

// A daemon that is a program of its own. The program constructs its daemon
// object once (the latest one constructed is the one that runs) and calls
// QORVRExecDaemonMain, which runs MainLoop on the calling thread: the daemon
// declares itself and serves the host until a client cannot be accepted, or
// until a ContinueLoop of the concrete daemon returns 0 (EndLoop then
// undeclares it). Streams are not paced.
//
// With the environment variable "Dump_Exec_Daemon" set, the daemon makes no
// connection and calls DebugSendEvent up to 100 times instead.
class QORVR_EXPORT QORVRExecDaemon : public QORVRDaemon {
public:
    QORVRExecDaemon();
    QORVRExecDaemon(const QORVRExecDaemon& other);
    QORVRExecDaemon& operator=(const QORVRExecDaemon& other);
    ~QORVRExecDaemon() override;

    // The normal run (MainLoop) or the debug run; returns 1.
    virtual int Start();
    // Sends records while SendEvent returns 1 and the client's stream lives.
    void BeginEvents() override;
    // One record of a stream: 1 to go on, anything else ends the stream.
    virtual int SendEvent() = 0;
    // One step of the debug run: 1 to go on. Returns 1 here.
    virtual int DebugSendEvent();
    // Calls DebugSendEvent while it returns 1, at most kDebugSteps times.
    virtual void DebugBeginEvents();
    void ExecDaemonDebugMainLoop();

    static constexpr int kDebugSteps = 100;

protected:
    // What the program's entry point passed on.
    int GetArgc() const { return _argc; }
    char** GetArgv() const { return _argv; }
    char** GetEnvp() const { return _envp; }

private:
    // QORVRExecDaemonMain's way in (a friend function would drop the export
    // attribute on Windows: every consumer got a dllimport warning).
    friend struct QORVRExecDaemonEntry;
    static int Main(int argc, char** argv, char** envp);

    int _argc = 0;
    char** _argv = nullptr;
    char** _envp = nullptr;

    // The daemon object that Main runs: the latest constructed one, until
    // its destruction.
    static QORVRExecDaemon* _daemon;
};
