// The list of event pointers, and its template's one instantiation.

#include "QORListPtrQORVRDeviceEvent.h"

template class QORListPtrOf<QORVRDeviceEvent>;

QORListPtrQORVRDeviceEvent::~QORListPtrQORVRDeviceEvent() = default;
