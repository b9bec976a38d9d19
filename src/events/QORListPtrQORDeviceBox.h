#pragma once

#include "QORExport.h"
#include "QORListPtrOf.h"

class QORDeviceBox;

extern template class QORVR_EXPORT QORListPtrOf<QORDeviceBox>;

// A list of device-box pointers; it owns none of the boxes.
class QORVR_EXPORT QORListPtrQORDeviceBox : public QORListPtrOf<QORDeviceBox> {
public:
    using QORListPtrOf<QORDeviceBox>::QORListPtrOf;
    QORListPtrQORDeviceBox() = default;
    ~QORListPtrQORDeviceBox() override;
};
