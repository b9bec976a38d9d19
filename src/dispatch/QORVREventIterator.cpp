// Polling access to device events without a dispatcher.

#include "QORVREventIterator.h"

#include "QORDeviceManager.h"
#include "QORDispatchCycle.h"
#include "QORThreads.h"
#include "QORVRClientIterator.h"

// Lets a caller poll for device events through a client iterator, with holds on the shared device
// manager and cycle record. The walking calls forward to that iterator and answer null when there
// is none. Synchronize has to run before newly arrived events can be walked, and the destructor
// gives everything back.
QORVREventIterator::QORVREventIterator(QORListValQORVRDeviceEvent events)
    : _deviceManager(QORDeviceManager::GetDeviceManager()), _cycle(QORDispatchCycle::GetDispatchCycle())
{
    if (_deviceManager)
        _clientIterator = _deviceManager->CreateClientIterator(events, QORThreads::GetCurrentThreadId());
}

QORVREventIterator::~QORVREventIterator()
{
    if (_deviceManager) {
        // The manager made the iterator, so it must delete it while this object still has its hold
        // on the manager.
        _deviceManager->DeleteClientIterator(_clientIterator);
        _clientIterator = nullptr;
        _deviceManager->ReleaseDeviceManager();
        _deviceManager = nullptr;
    }
    if (_cycle) {
        _cycle->ReleaseDispatchCycle();
        _cycle = nullptr;
    }
}

QORVRDeviceEvent* QORVREventIterator::Current()
{
    return _clientIterator ? _clientIterator->Current() : nullptr;
}

QORVRDeviceEvent* QORVREventIterator::Newest()
{
    return _clientIterator ? _clientIterator->Newest() : nullptr;
}

QORVRDeviceEvent* QORVREventIterator::Oldest()
{
    return _clientIterator ? _clientIterator->Oldest() : nullptr;
}

QORVRDeviceEvent* QORVREventIterator::Older()
{
    return _clientIterator ? _clientIterator->Older() : nullptr;
}

QORVRDeviceEvent* QORVREventIterator::Newer()
{
    return _clientIterator ? _clientIterator->Newer() : nullptr;
}

void QORVREventIterator::Synchronize()
{
    if (!_clientIterator)
        return;
    // 0 belongs to no dispatcher: this only cleans when the cycle is complete.
    if (_cycle)
        _cycle->MarkDispatched(0);
    // The copy comes first: bounds moved before it would leave out the events it brings in.
    _clientIterator->Synchronize();
    _clientIterator->UpdateIterationBounds();
}
