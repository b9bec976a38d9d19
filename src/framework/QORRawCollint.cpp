// The 1-based list of ints: its template's one instantiation.

#include "QORRawCollint.h"

template class QORRawCollection<int>;
