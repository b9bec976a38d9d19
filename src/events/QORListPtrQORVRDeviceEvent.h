#pragma once

#include "QORExport.h"
#include "QORListPtrOf.h"

class QORVRDeviceEvent;

#if QORVR_EXTERN_TEMPLATES
extern template class QORVR_EXPORT QORListPtrOf<QORVRDeviceEvent>;
#endif

// A list of event pointers; it owns none of the events.
class QORVR_EXPORT QORListPtrQORVRDeviceEvent : public QORListPtrOf<QORVRDeviceEvent> {
public:
    using QORListPtrOf<QORVRDeviceEvent>::QORListPtrOf;
    QORListPtrQORVRDeviceEvent() = default;
    ~QORListPtrQORVRDeviceEvent() override;
};
