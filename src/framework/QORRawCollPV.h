#pragma once

#include "QORRawCollection.h"

extern template class QORRawCollection<void*>;

// A growable 1-based list of untyped pointers; it never owns what they point
// to (see QORRawCollection for the conventions).
class QORRawCollPV : public QORRawCollection<void*> {
public:
    using QORRawCollection<void*>::QORRawCollection;
};
