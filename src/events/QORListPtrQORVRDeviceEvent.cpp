#include "QORListPtrQORVRDeviceEvent.h"

template class QORListPtrOf<QORVRDeviceEvent>;

QORListPtrQORVRDeviceEvent::~QORListPtrQORVRDeviceEvent() = default;
