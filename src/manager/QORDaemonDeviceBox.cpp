// The device box of one daemon listed by the broker.

#include "QORDaemonDeviceBox.h"

#include "QORDaemonConnection.h"
#include "QORDeviceManager.h"
#include "QORInfoDeviceEvent.h"
#include "QORVRDeviceEvent.h"

#include "QORUtilities.h"

#include <cstdio>

// Turns what a QORDaemonConnection reports about one daemon into the box's prototypes and events.
// Kind names arrive through OnEventKind and are staged by position; FinishListing then runs
// CommitKinds, which gives each position a reference. That position is also the number the
// connection passes with each record, so OnEventValues can look the reference up and hand over an
// event if the kind is subscribed. Listing must therefore finish before Subscribe starts a stream;
// this constructor runs both listing steps itself, while MakeUnlisted leaves them to the caller.
QORDaemonDeviceBox::QORDaemonDeviceBox(QORDeviceManager* manager, QORString name, int port, const char* host)
    : QORDaemonDeviceBox(manager, name, port, host, Unlisted{})
{
    // The connection declares the "LOST" kind from its constructor already;
    // an unreached daemon's box then has that kind only.
    _connection = std::make_unique<QORDaemonConnection>(this, _port, _host, &OnEventKind, &OnEventValues);
    StartListing();
    FinishListing(QORGetCurrentMilliseconds() + QORDaemonConnection::GetListingDeadline());
}

QORDaemonDeviceBox::QORDaemonDeviceBox(QORDeviceManager* manager, QORString name, int port, const char* host, Unlisted)
    : QORDeviceBox(manager)
{
    SetDeviceName(name);
    std::snprintf(_host, sizeof _host, "%s", host ? host : "");
    _present = 0;
    _port = port;
    _subscribedKinds = 0;
}

QORDaemonDeviceBox* QORDaemonDeviceBox::MakeUnlisted(QORDeviceManager* manager, QORString name, int port,
                                                     const char* host)
{
    return new QORDaemonDeviceBox(manager, name, port, host, Unlisted{});
}

int QORDaemonDeviceBox::StartListing()
{
    // Made here, not in the unlisted constructor: the connection's "LOST"
    // kind must see the inherited references.
    if (!_connection)
        _connection = std::make_unique<QORDaemonConnection>(this, _port, _host, &OnEventKind, &OnEventValues);
    // Kept for FinishListing, since FinishEnumeration may only follow a start that gave 1.
    _listing = _connection->StartEnumeration();
    if (!_listing)
        _unreached = 1;
    return _listing;
}

int QORDaemonDeviceBox::FinishListing(long long deadlineMs, const std::atomic<int>* cancel)
{
    int complete = 0;
    if (_listing && _connection) {
        complete = _connection->FinishEnumeration(deadlineMs, cancel);
        // Set only after a listing that started, so an unreached daemon counts as unreached and
        // not as broken.
        _listingBroken = complete ? 0 : 1;
    }
    _listing = 0;
    CommitKinds();
    return complete;
}

void QORDaemonDeviceBox::CommitKinds()
{
    QORDeviceManager* manager = GetDeviceManager();
    if (!manager)
        return;
    const std::vector<const QORDaemonEventKind*> declared = DeclaredKinds();
    // Resumes after the kinds already committed, so a repeated call adds no second prototype for
    // them.
    for (size_t i = _realReferences.size(); i < _stagedKinds.size(); ++i) {
        const char* name = _stagedKinds[i].c_str();
        // Each prototype is added before the next name is counted: "LOST", "Button", "Button"
        // become LOST#1, Button#1 and Button#2.
        const int number = NbNameInProtoEvents(name) + 1;
        auto inherited = _inherited.find(KindKey(name, number));
        const int reference = inherited != _inherited.end() ? inherited->second : manager->NewReference();
        QORInfoDeviceEvent description;
        description.SetInfoType(name, number);
        if (const QORDaemonEventKind* kind = declared[i])
            description.SetValueCounts(kind->nbIntegers, kind->nbBooleans, kind->nbDoubles);
        AddProtoEvents(new QORVRDeviceEvent(GetID(), reference, QORTimeValue{0, 0}, nullptr, &description));
        // Pushed once per staged kind, which keeps both vectors on the same index.
        _realReferences.push_back(reference);
    }
}

std::vector<const QORDaemonEventKind*> QORDaemonDeviceBox::DeclaredKinds() const
{
    std::vector<const QORDaemonEventKind*> declared(_stagedKinds.size(), nullptr);
    if (!_connection)
        return declared;
    // Reference 0: a "LOST..." kind the daemon declared, which is not the
    // host's own "LOST" (that one carries no value).
    for (const QORDaemonEventKind* kind = _connection->GetKinds(); kind; kind = kind->next)
        if (kind->reference != 0 && kind->number >= 0 && static_cast<size_t>(kind->number) < declared.size())
            declared[static_cast<size_t>(kind->number)] = kind;
    return declared;
}

int QORDaemonDeviceBox::RealReference(int number) const
{
    // Covers the -1 that OnEventKind gives without a manager, and numbers not committed yet.
    if (number < 0 || static_cast<size_t>(number) >= _realReferences.size())
        return -1;
    return _realReferences[static_cast<size_t>(number)];
}

std::string QORDaemonDeviceBox::KindKey(const char* name, int number)
{
    return std::string(name ? name : "Unnamed") + "#" + std::to_string(number);
}

QORDaemonDeviceBox::KindReferences QORDaemonDeviceBox::GetKindReferences() const
{
    KindReferences references;
    // Keys are built as in CommitKinds, otherwise a successor would miss them and take new
    // references.
    for (QORVRDeviceEvent* event = GetProtoEvents(); event; event = event->NextEvent())
        references[KindKey(event->GetEventName(), event->GetNumber())] = event->GetReference();
    return references;
}

QORDaemonDeviceBox::~QORDaemonDeviceBox()
{
    // Must come before the members go: _realReferences and _lost are declared after _connection,
    // so they would be destroyed first while its thread could still call OnEventValues.
    _connection.reset();
}

void QORDaemonDeviceBox::Destroy()
{
    if (_connection)
        _connection->StopAndJoin();
}

void QORDaemonDeviceBox::Subscribe(QORVRDeviceEvent* event)
{
    if (!event || !_connection)
        return;
    // Marked first: a daemon that cannot be reached reports its loss from
    // inside StartStreaming, which then reaches a subscribed "LOST" kind.
    if (!MarkSubscribed(event->GetReference()))
        return;
    const bool first = _subscribedKinds <= 0;
    if (first)
        _subscribedKinds = 0;
    // Counted before the stream starts, because StartStreaming can call back into the box before
    // it returns.
    ++_subscribedKinds;
    if (first)
        _connection->StartStreaming();
}

void QORDaemonDeviceBox::UnSubscribe(QORVRDeviceEvent* event)
{
    if (!event || !_connection)
        return;
    // A kind that was not marked leaves the count alone, so a duplicate call cannot stop a stream
    // other kinds still need.
    if (!MarkUnsubscribed(event->GetReference()))
        return;
    // Does not wait for the stream to end; a Subscribe that follows soon can still cancel the stop
    // through StartStreaming.
    if (--_subscribedKinds <= 0)
        _connection->RequestStop();
}

int QORDaemonDeviceBox::OnEventKind(void* owner, const char* name)
{
    auto* box = static_cast<QORDaemonDeviceBox*>(owner);
    QORDeviceManager* manager = box ? box->GetDeviceManager() : nullptr;
    if (!manager)
        return -1;
    // A number of the connection's own; the reference comes at CommitKinds.
    box->_stagedKinds.emplace_back(name ? name : "Unnamed");
    // The position just filled: "LOST", declared while the connection is constructed, gets 0 and
    // the next kind 1.
    return static_cast<int>(box->_stagedKinds.size()) - 1;
}

void QORDaemonDeviceBox::OnEventValues(void* owner, int number, int* integers, int nbIntegers, int* booleans,
                                       int nbBooleans, double* doubles, int nbDoubles)
{
    auto* box = static_cast<QORDaemonDeviceBox*>(owner);
    if (!box)
        return;
    const int lost = box->_connection && number == box->_connection->GetLostNumber() ? 1 : 0;
    const int reference = box->RealReference(number);
    // Runs before the subscription matters, so IsLost follows the daemon even when nobody
    // subscribed to "LOST". Loading first avoids a store for every record of a steady stream.
    if (box->_lost.load(std::memory_order_relaxed) != lost)
        box->_lost.store(lost, std::memory_order_relaxed);
    QORVRDeviceEvent* event =
        box->MakeSubscribedEvent(reference, integers, nbIntegers, booleans, nbBooleans, doubles, nbDoubles);
    if (event)
        box->HandOver(event);
}
