#pragma once

#include "QORListPtrOf.h"

class QORDeviceBox;

extern template class QORListPtrOf<QORDeviceBox>;

// A list of device-box pointers; it owns none of the boxes.
class QORListPtrQORDeviceBox : public QORListPtrOf<QORDeviceBox> {
public:
    using QORListPtrOf<QORDeviceBox>::QORListPtrOf;
    QORListPtrQORDeviceBox() = default;
    ~QORListPtrQORDeviceBox() override;
};
