#include "QORDeviceField.h"

QORDeviceField::~QORDeviceField() = default;
