#pragma once

#include "QORExport.h"
#include "QORRawCollection.h"

#if QORVR_EXTERN_TEMPLATES
extern template class QORVR_EXPORT QORRawCollection<int>;
#endif

// A growable 1-based list of ints (see QORRawCollection for the conventions).
class QORVR_EXPORT QORRawCollint : public QORRawCollection<int> {
public:
    using QORRawCollection<int>::QORRawCollection;
};
