#pragma once

#include "QORListPtrOf.h"

class QORVRDeviceEvent;

extern template class QORListPtrOf<QORVRDeviceEvent>;

// A list of event pointers; it owns none of the events.
class QORListPtrQORVRDeviceEvent : public QORListPtrOf<QORVRDeviceEvent> {
public:
    using QORListPtrOf<QORVRDeviceEvent>::QORListPtrOf;
    QORListPtrQORVRDeviceEvent() = default;
    ~QORListPtrQORVRDeviceEvent() override;
};
