#pragma once

#include "QORRawCollection.h"

extern template class QORRawCollection<int>;

// A growable 1-based list of ints (see QORRawCollection for the conventions).
class QORRawCollint : public QORRawCollection<int> {
public:
    using QORRawCollection<int>::QORRawCollection;
};
