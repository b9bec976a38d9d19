// The base of device event values.

#include "QORDeviceField.h"

QORDeviceField::~QORDeviceField() = default;
