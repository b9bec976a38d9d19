#pragma once

#include "QORDeviceBox.h"

#include <atomic>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class QORDaemonConnection;
struct QORDaemonEventKind;

// The device box of one daemon listed by the broker. Its construction
// connects to the daemon and learns its kinds: the first prototype is always
// the "LOST" kind (the connection declares it), then one per declared kind,
// same-named kinds numbered 1, 2, ..., each description with the counts of
// values the daemon declared for it. A daemon that cannot be reached leaves
// a box with the "LOST" kind only.
//
// The first subscribed kind starts the daemon's stream, the last one given
// back asks it to stop. A kind is marked subscribed before the stream is
// started, so that a daemon unreachable at that moment reaches a subscriber
// of the "LOST" kind with its loss report.
//
// Subscribe and UnSubscribe are serialised by their caller (the device
// manager's subscription lock); the value callback runs on the connection's
// thread.
//
// A box may also be made unlisted (MakeUnlisted), so that its owner starts
// the listings of several boxes and waits for them together, and may be
// handed the references of a predecessor of the same device (a box of the
// same name whose daemon was lost): a kind of the same name and number then
// keeps its reference, so that what follows it follows the new daemon.
class QORDaemonDeviceBox : public QORDeviceBox {
public:
    // "name#number" of a kind, to its host-wide reference.
    using KindReferences = std::unordered_map<std::string, int>;

    QORDaemonDeviceBox(QORDeviceManager* manager, QORString name, int port, const char* host);
    // A box whose kinds are not listed yet: StartListing, then FinishListing.
    static QORDaemonDeviceBox* MakeUnlisted(QORDeviceManager* manager, QORString name, int port, const char* host);
    // Destroys the connection (which waits for its thread); the manager
    // calls Destroy first.
    ~QORDaemonDeviceBox() override;

    void Subscribe(QORVRDeviceEvent* event) override;
    void UnSubscribe(QORVRDeviceEvent* event) override;
    // Stops the connection's thread and waits for it.
    void Destroy() override;

    // Before StartListing: the references its kinds take over.
    void InheritReferences(KindReferences references) { _inherited = std::move(references); }
    // The references of the box's kinds, for a successor.
    KindReferences GetKindReferences() const;
    // 1 when the listing started (the daemon was reached).
    int StartListing();
    // Waits for the listing until the deadline (QORGetCurrentMilliseconds),
    // then gives the kinds learnt their references; also after a start that
    // failed, for the lost kind. 1 when the daemon listed its kinds to the end.
    int FinishListing(long long deadlineMs, const std::atomic<int>* cancel = nullptr);
    // 1 when the daemon was reached but its listing broke off, ran past its
    // deadline or past the kind cap.
    int IsListingBroken() const { return _listingBroken; }
    // 1 when the daemon could not be reached for its listing.
    int IsUnreached() const { return _unreached; }

    char* GetHost() { return _host; }
    int GetPort() const { return _port; }
    int IsPresent() const { return _present; }
    void SetPresent(int present) { _present = present; }
    // 1 from a loss report of the connection (the daemon gone, its stream
    // broken or refused) until the next record arrives. Any thread.
    int IsLost() const { return _lost.load(std::memory_order_relaxed); }

    // The connection's kind callback: the kind is staged (its reference and
    // prototype come at the end of the listing) under a number of the box's
    // own; -1 without a manager.
    static int OnEventKind(void* box, const char* name);
    // The connection's value callback: an event for each record of a
    // subscribed kind, handed to the manager.
    static void OnEventValues(void* box, int reference, int* integers, int nbIntegers, int* booleans,
                              int nbBooleans, double* doubles, int nbDoubles);

private:
    struct Unlisted {};
    QORDaemonDeviceBox(QORDeviceManager* manager, QORString name, int port, const char* host, Unlisted);
    static std::string KindKey(const char* name, int number);
    // The kinds learnt by a listing get their references and prototypes
    // here, on the owner's thread, in listing order: boxes listed together
    // number their kinds as boxes listed one after the other do.
    void CommitKinds();
    // The connection's kinds by the box's staging number (null where none:
    // the "LOST" kind). Read once the listing is over.
    std::vector<const QORDaemonEventKind*> DeclaredKinds() const;
    // The reference of the connection's number for a kind; -1 when unknown.
    int RealReference(int number) const;

    std::unique_ptr<QORDaemonConnection> _connection;
    KindReferences _inherited;
    // The kind names the connection declared, in order (its numbers are
    // their positions), and the reference each one got at CommitKinds.
    std::vector<std::string> _stagedKinds;
    std::vector<int> _realReferences;
    int _listing = 0;
    int _listingBroken = 0;
    int _unreached = 0;
    int _port = 0;
    char _host[256];
    int _subscribedKinds = 0;
    int _present = 0;
    // Written by whichever thread reports to the box, read by ReBuild.
    std::atomic<int> _lost{0};
};
