#pragma once

#include "QORExport.h"

class QORBaseUnknown;
class QORDeviceField;
class QORDeviceGenericField;

// A modifier rewrites the value of each new event of a kind: it gets the value
// and returns the value the event is to carry, either the same object or a
// new one (then it disposes of the one it got).
using QORDeviceFieldModifier = QORDeviceField* (QORBaseUnknown::*)(QORDeviceField*);

// The value an event carries. Clone gives a new, equal object that the caller
// owns.
class QORVR_EXPORT QORDeviceField {
public:
    virtual ~QORDeviceField();
    virtual QORDeviceField* Clone() const = 0;
    // The value as a generic field, null when it is none: what a
    // dynamic_cast answers, for the price of one virtual call (it is asked
    // several times per event on the road).
    virtual const QORDeviceGenericField* AsGenericField() const { return nullptr; }

protected:
    QORDeviceField() = default;
    // Only the concrete classes copy (no slicing through the base).
    QORDeviceField(const QORDeviceField&) = default;
    QORDeviceField& operator=(const QORDeviceField&) = default;
};
