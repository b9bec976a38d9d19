// The list of device-box pointers, and its template's one instantiation.

#include "QORListPtrQORDeviceBox.h"

template class QORListPtrOf<QORDeviceBox>;

QORListPtrQORDeviceBox::~QORListPtrQORDeviceBox() = default;
