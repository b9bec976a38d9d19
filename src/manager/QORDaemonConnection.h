#pragma once

#include "QORMainLoop.h"
#include "QORRecordReader.h"
#include "QORThreads.h"

#include <atomic>
#include <cstdint>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

class QORSockets;

// The owner's number for a kind the daemon declared; called once with "LOST"
// at construction and once per other kind during an enumeration.
using QORDaemonKindCallback = int (*)(void* owner, const char* kindName);

// One record of the stream, with the owner's number of its kind. A lost daemon
// is reported with the lost number, null arrays and counts 0. The arrays stay
// the connection's and change at the next record: the owner copies what it keeps.
using QORDaemonValueCallback = void (*)(void* owner, int number, int* integers, int nbIntegers,
                                        int* booleans, int nbBooleans, double* doubles,
                                        int nbDoubles);

// One kind learnt from the daemon.
struct QORDaemonEventKind {
    QORDaemonEventKind(int reference, int number, const char* name, int nbIntegers,
                       int nbBooleans, int nbDoubles);
    ~QORDaemonEventKind();
    QORDaemonEventKind(const QORDaemonEventKind&) = delete;
    QORDaemonEventKind& operator=(const QORDaemonEventKind&) = delete;

    int reference;  // the connection's reference; 0 for a "LOST..." kind
    int number;     // the owner's number; the lost number for a "LOST..." kind
    char* name;     // owned copy
    int nbIntegers;
    int nbBooleans;
    int nbDoubles;
    QORDaemonEventKind* next;
};

// The host's link to one daemon: on the owner's request it connects and, on a
// thread of its own, either learns the daemon's kinds (Enumerate, which waits)
// or streams its records to the owner (StartStreaming, which does not).
//
// A daemon may declare at most MaxValuesPerArray values per array of a kind:
// the record arrays are sized at enumeration, never by a record, and a larger
// or negative count ends the enumeration as a protocol error.
//
// A kind listing has one deadline for the whole of it (the listing deadline,
// not a time-out per byte): a daemon that has not ended its list by then is
// cut off and its listing is broken. A listing of more than the kind cap
// (kinds per daemon) is refused as broken too. Both are process-wide
// settings; a listing runs on the connection's thread, so the owner may
// start the listings of several daemons and then wait for them together.
//
// Every end of a stream that the host did not ask for (end marker, unknown
// reference, daemon gone, broken record) is reported once through the lost
// kind; a stream that ends because the owner asked it to stop reports nothing.
//
// Reading: a stream started on the thread of the application's main loop,
// while the process reads on the main loop (SetReading, or the environment
// variable QORVRReading = "mainloop", "threads" or "auto"; auto, the default,
// only for a daemon that offers the pipelined stream), is read by the main loop
// itself: its socket joins the loop's epoll set and each turn takes, without
// blocking, every record that has come, calls the value callback and answers.
// Every other stream has a thread of its own. The callbacks, their order and
// the loss reports are the same either way. A stream read on the main loop
// or by a thread is pipelined (PSTART, acknowledged in batches) when the
// daemon offers it and SetPipelining allows it for that reader, else classic.
class QORDaemonConnection : public QORThreads, private QORLoopWatch {
public:
    static constexpr int MaxValuesPerArray = 65536;
    // The records a pipelined stream asks to have in flight.
    static constexpr int PipelineWindow = 256;

    // AutoReading reads on the main loop the streams it measures best there:
    // the pipelined ones, not the classic stop-and-wait streams, which a loop
    // that polls once a frame would slow to one record per frame.
    enum Reading { ThreadReading = 0, MainLoopReading = 1, AutoReading = 2 };
    // Process-wide, for the streams started from then on.
    static void SetReading(int reading);
    static int GetReading();
    // Process-wide, for the streams started from then on, where the daemon
    // offers the pipelined stream: NoPipelining keeps every stream classic
    // (START); PipeliningOnTheLoop, the default, pipelines the streams the
    // main loop reads (their reader is also their dispatcher, so the window
    // holds the daemon to the loop's pace); PipeliningEverywhere pipelines
    // the streams of connection threads too (a thread may then pool events
    // faster than the main loop dispatches them, and the pool's backlog
    // bound drops the oldest).
    enum Pipelining { NoPipelining = 0, PipeliningOnTheLoop = 1, PipeliningEverywhere = 2 };
    static void SetPipelining(int pipelining);
    static int GetPipelining();
    // A pipelined stream acknowledges what it took once half the grant is
    // taken, or once the oldest record not acknowledged is this old.
    static constexpr int AcknowledgeAfterMs = 50;
    static constexpr int DefaultMaxKinds = 100000;
    static constexpr int DefaultListingDeadlineMs = 5000;

    // Kinds per daemon past which a listing is refused; below 1: the default.
    static void SetMaxKinds(int maxKinds);
    static int GetMaxKinds();
    // How long one kind listing may take in all; below 1: the default, or
    // the environment variable QORVRListingTimeout (milliseconds) when set.
    static void SetListingDeadline(int milliseconds);
    static int GetListingDeadline();

    QORDaemonConnection(void* owner, int port, const char* host, QORDaemonKindCallback kindCallback,
                        QORDaemonValueCallback valueCallback);
    // Stops a running stream and waits for the thread.
    ~QORDaemonConnection() override;

    // Runs the kind enumeration and waits for its end: 1 when the daemon was
    // reached and answered (also with something else than a kind list), 0 when
    // it was not reached, a stream still runs, or the list broke off (the
    // kinds learnt before the break stay).
    int Enumerate();
    // Enumerate in two halves, so that the listings of several daemons run
    // at once: the start connects and starts the listing (0 when the daemon
    // was not reached or a stream still runs), the finish waits for it until
    // the deadline (a QORGetCurrentMilliseconds time), then cuts it off, and
    // answers as Enumerate does. Finish only after a start that gave 1.
    int StartEnumeration();
    // A cancel flag, when given, set by another thread, cuts the listing off
    // within a wait slice as the deadline does.
    int FinishEnumeration(long long deadlineMs, const std::atomic<int>* cancel = nullptr);
    // 1 when the last listing was cut off at its deadline or refused for its
    // kind count.
    int WasListingCutOff() const { return _listingCutOff.load(); }
    // Starts the value stream, or cancels a pending stop of a running one.
    void StartStreaming();
    // Asks the stream to end: within a wait slice while no record comes,
    // otherwise after the record being read.
    void RequestStop();
    // Asks the stream to end and waits for the thread.
    void StopAndJoin();

    int Begin(void* argument) override;

    // 1 while the running stream is read by the main loop.
    int IsReadOnMainLoop() const { return _watch.load() != 0 ? 1 : 0; }
    // 1 while a stream runs (its thread, or its watch on the main loop).
    int IsStreaming() const { return _running.load() && _mode.load() == StreamMode; }
    int GetLostNumber() const { return _lostNumber; }
    // The kinds learnt, newest first; read them only while no exchange runs.
    const QORDaemonEventKind* GetKinds() const { return _kinds; }
    int GetKindCount() const { return _kindCount; }

private:
    enum Mode { EnumerationMode = 0, StreamMode = 1 };
    // _stop: Streaming while a stream is wanted, StopRequested when the owner
    // asked it to end (or no stream is wanted), Ending once the thread has
    // committed to ending. The thread commits with a compare-and-swap, so a
    // StartStreaming that cancels a stop either wins (the stream goes on) or
    // sees Ending (and starts a new stream after the old one has ended).
    enum StopState { Streaming = 0, StopRequested = 1, Ending = 2 };

    [[nodiscard]] int ConnectToDaemon();
    int RunThread();
    void ReportLost();

    // The thread's listing: the kinds, then the socket closed and the
    // waiting owner told.
    void RunEnumeration();
    void CutOffListing();
    // 0 when the kind list broke off.
    [[nodiscard]] int EnumerateKinds();
    [[nodiscard]] int ReadOneKind(const char* name);
    int IsValidCount(int count) const { return count >= 0 && count <= MaxValuesPerArray; }
    void AddKind(QORDaemonEventKind* kind);
    void ReserveValueArrays(const QORDaemonEventKind& kind);
    QORDaemonEventKind* FindKind(int reference) const;

    void StreamValues();
    // A thread's pipelined stream: the same reader and answers as the loop's.
    void StreamPipelinedValues();
    // The bytes read are taken (grant, records, answers); 0 when the stream has ended.
    [[nodiscard]] int TakeReceived(int* handled);
    [[nodiscard]] int MissedRecordDeadline(long long lastProgressNs) const;
    [[nodiscard]] int ReceivePipelined(bool* more);
    [[nodiscard]] int WaitForRecord();
    [[nodiscard]] int CommitToStop();
    [[nodiscard]] int ReadRecordValues(const QORDaemonEventKind& kind);
    void DeliverRecord(const QORDaemonEventKind& kind);
    // Classic, on the thread: the record pooled, then OK (or STOP: 0);
    // answering first holds the main thread's wake-up until the OK is out.
    [[nodiscard]] int DeliverAndAnswer(const QORDaemonEventKind& kind);
    [[nodiscard]] int DeliverAndAnswerFirst(const QORDaemonEventKind& kind);

    // Main-loop reading; all on the loop's thread but StopLoopStream.
    int ShouldReadOnMainLoop();
    static int IsOnMainThread();
    [[nodiscard]] int StartLoopStream();
    int OnLoopReady() override;
    // After the turn's callbacks: the ACK due by age.
    void OnTurnEnd() override;
    // The records buffered, each answered; 0 when the stream has ended (the
    // caller then lets go of the socket).
    [[nodiscard]] int TakeBufferedRecords(int* handled);
    // The daemon's answer to PSTART; 0 when the stream has ended.
    [[nodiscard]] int TakeGrant();
    void BeginStream();
    // Classic: OK. Pipelined: an ACK once half the window is taken, or
    // once the oldest record not acknowledged is AcknowledgeAfterMs old (on
    // the loop at the turn's end then, after the callbacks).
    void AnswerRecord();
    void AcknowledgeTaken();
    int OffersPipeline();
    void LearnFeatures();
    // Arms or clears the I/O time-out of a record begun and not complete.
    void WatchRecordDeadline(bool progressed);
    int HasMissedRecordDeadline() const;
    void EndLoopStream();
    // From any thread: ends a main-loop stream with STOP and waits until the
    // loop no longer reads it. 0 when the stream was not read by the loop.
    int StopLoopStream();

    std::atomic<int> _stop{StopRequested};
    std::atomic<int> _running{0};
    std::atomic<int> _mode{EnumerationMode};
    QORDaemonKindCallback _kindCallback;
    QORDaemonValueCallback _valueCallback;
    void* _owner;
    QORDaemonEventKind* _kinds = nullptr;  // newest first
    int _kindCount = 0;
    // At reference r, the newest kind with that reference (the first of the
    // table): one record costs an index, not a walk of the table.
    std::vector<QORDaemonEventKind*> _kindByReference;
    std::unique_ptr<QORSockets> _socket;
    int _port;
    char _host[256];
    int _lostNumber = 0;
    // Values of the current record, sized at enumeration to the largest
    // counts declared (within MaxValuesPerArray) and reused for every record.
    std::vector<int> _integers;
    int _nbIntegers = 0;
    std::vector<int> _booleans;
    int _nbBooleans = 0;
    std::vector<double> _doubles;
    int _nbDoubles = 0;
    int _lastReference = 0;
    // Written by the thread, read by the owner after Join.
    int _enumerationComplete = 0;

    // The stream's watch on the main loop, 0 when the stream has a thread.
    std::atomic<std::uint64_t> _watch{0};
    QORRecordReader _reader{_kindByReference, _integers, _booleans, _doubles};
    long long _recordDeadlineNs = 0;

    // Pipelined streams (PSTART): the daemon sends up to _granted records
    // ahead and the host acknowledges what it took in batches.
    // What the daemon offers, asked after the enumeration (or before the
    // first stream read on the main loop) and kept until the next one.
    int _features = -1;
    bool _pipelined = false;
    bool _awaitingGrant = false;
    int _granted = 0;
    int _unacknowledged = 0;
    long long _oldestUnacknowledgedNs = 0;
    bool _acknowledgeAfterTurn = false;
    // Guards the socket's closing against a cut-off from the owner's thread.
    std::mutex _listingMutex;
    std::condition_variable _listingEnded;
    bool _listingDone = false;
    std::atomic<int> _listingCutOff{0};
};
