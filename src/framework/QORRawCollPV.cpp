// The 1-based list of untyped pointers: its template's one instantiation.

#include "QORRawCollPV.h"

template class QORRawCollection<void*>;
