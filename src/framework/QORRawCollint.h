#pragma once

#include "QORExport.h"
#include "QORRawCollection.h"

extern template class QORVR_EXPORT QORRawCollection<int>;

// A growable 1-based list of ints (see QORRawCollection for the conventions).
class QORVR_EXPORT QORRawCollint : public QORRawCollection<int> {
public:
    using QORRawCollection<int>::QORRawCollection;
};
