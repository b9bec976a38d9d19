#include "QORListPtrQORDeviceBox.h"

template class QORListPtrOf<QORDeviceBox>;

QORListPtrQORDeviceBox::~QORListPtrQORDeviceBox() = default;
