// The device box of one daemon listed by the broker.

#include "QORDaemonDeviceBox.h"

#include "QORDaemonConnection.h"
#include "QORDeviceManager.h"
#include "QORInfoDeviceEvent.h"
#include "QORVRDeviceEvent.h"

#include <cstdio>

QORDaemonDeviceBox::QORDaemonDeviceBox(QORDeviceManager* manager, QORString name, int port, const char* host)
    : QORDeviceBox(manager)
{
    SetDeviceName(name);
    std::snprintf(_host, sizeof _host, "%s", host ? host : "");
    _present = 0;
    _port = port;
    // The connection declares the "LOST" kind from its constructor already.
    _connection = new QORDaemonConnection(this, _port, _host, &OnEventKind, &OnEventValues);
    _connection->Enumerate();
    _subscribedKinds = 0;
}

QORDaemonDeviceBox::~QORDaemonDeviceBox()
{
    delete _connection;
    _connection = nullptr;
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
    ++_subscribedKinds;
    if (first)
        _connection->StartStreaming();
}

void QORDaemonDeviceBox::UnSubscribe(QORVRDeviceEvent* event)
{
    if (!event || !_connection)
        return;
    if (!MarkUnsubscribed(event->GetReference()))
        return;
    if (--_subscribedKinds <= 0)
        _connection->RequestStop();
}

int QORDaemonDeviceBox::OnEventKind(void* owner, const char* name)
{
    auto* box = static_cast<QORDaemonDeviceBox*>(owner);
    QORDeviceManager* manager = box ? box->GetDeviceManager() : nullptr;
    if (!manager)
        return -1;
    const int reference = manager->NewReference();
    QORInfoDeviceEvent description;
    description.SetInfoType(name, box->NbNameInProtoEvents(name) + 1);
    box->AddProtoEvents(new QORVRDeviceEvent(box->GetID(), reference, QORTimeValue{0, 0}, nullptr, &description));
    return reference;
}

void QORDaemonDeviceBox::OnEventValues(void* owner, int reference, int* integers, int nbIntegers, int* booleans,
                                       int nbBooleans, double* doubles, int nbDoubles)
{
    auto* box = static_cast<QORDaemonDeviceBox*>(owner);
    if (!box)
        return;
    const int lost = box->_connection && reference == box->_connection->GetLostNumber() ? 1 : 0;
    if (box->_lost.load(std::memory_order_relaxed) != lost)
        box->_lost.store(lost, std::memory_order_relaxed);
    QORVRDeviceEvent* event =
        box->MakeSubscribedEvent(reference, integers, nbIntegers, booleans, nbBooleans, doubles, nbDoubles);
    if (event)
        box->HandOver(event);
}
