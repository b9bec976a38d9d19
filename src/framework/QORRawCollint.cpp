#include "QORRawCollint.h"

template class QORRawCollection<int>;
