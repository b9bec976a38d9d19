#pragma once

#include "QORDeviceBox.h"

#include <atomic>

class QORDaemonConnection;

// The device box of one daemon listed by the broker. Its construction
// connects to the daemon and learns its kinds: the first prototype is always
// the "LOST" kind (the connection declares it), then one per declared kind,
// same-named kinds numbered 1, 2, ... A daemon that cannot be reached leaves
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
class QORDaemonDeviceBox : public QORDeviceBox {
public:
    QORDaemonDeviceBox(QORDeviceManager* manager, QORString name, int port, const char* host);
    // Destroys the connection (which waits for its thread); the manager
    // calls Destroy first.
    ~QORDaemonDeviceBox() override;

    void Subscribe(QORVRDeviceEvent* event) override;
    void UnSubscribe(QORVRDeviceEvent* event) override;
    // Stops the connection's thread and waits for it.
    void Destroy() override;

    char* GetHost() { return _host; }
    int GetPort() const { return _port; }
    int IsPresent() const { return _present; }
    void SetPresent(int present) { _present = present; }
    // 1 from a loss report of the connection (the daemon gone, its stream
    // broken or refused) until the next record arrives. Any thread.
    int IsLost() const { return _lost.load(std::memory_order_relaxed); }

    // The connection's kind callback: a new reference from the manager and a
    // prototype event for the kind; -1 without a manager.
    static int OnEventKind(void* box, const char* name);
    // The connection's value callback: an event for each record of a
    // subscribed kind, handed to the manager.
    static void OnEventValues(void* box, int reference, int* integers, int nbIntegers, int* booleans,
                              int nbBooleans, double* doubles, int nbDoubles);

private:
    QORDaemonConnection* _connection = nullptr;
    int _port = 0;
    char _host[256];
    int _subscribedKinds = 0;
    int _present = 0;
    // Written by whichever thread reports to the box, read by ReBuild.
    std::atomic<int> _lost{0};
};
