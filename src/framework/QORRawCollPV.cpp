#include "QORRawCollPV.h"

template class QORRawCollection<void*>;
