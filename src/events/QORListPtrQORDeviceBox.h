#pragma once

#include "QORExport.h"
#include "QORListPtrOf.h"

class QORDeviceBox;

#if QORVR_EXTERN_TEMPLATES
extern template class QORVR_EXPORT QORListPtrOf<QORDeviceBox>;
#endif

// A list of device-box pointers; it owns none of the boxes.
class QORVR_EXPORT QORListPtrQORDeviceBox : public QORListPtrOf<QORDeviceBox> {
public:
    using QORListPtrOf<QORDeviceBox>::QORListPtrOf;
    QORListPtrQORDeviceBox() = default;
    ~QORListPtrQORDeviceBox() override;
};
