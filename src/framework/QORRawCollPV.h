#pragma once

#include "QORExport.h"
#include "QORRawCollection.h"

#if QORVR_EXTERN_TEMPLATES
extern template class QORVR_EXPORT QORRawCollection<void*>;
#endif

// A growable 1-based list of untyped pointers; it never owns what they point
// to (see QORRawCollection for the conventions).
class QORVR_EXPORT QORRawCollPV : public QORRawCollection<void*> {
public:
    using QORRawCollection<void*>::QORRawCollection;
};
