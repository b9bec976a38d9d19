#pragma once

#include "QORExport.h"

namespace QORCollec {

// What RemoveAll does with the storage of an emptied list.
enum MemoryHandling {
    KeepMemory = 0, // keep the allocation for the elements to come
    FreeMemory = 1  // give the allocation back
};

} // namespace QORCollec

// The root of the framework's collections. It carries no state; it marks the
// classes that follow the collection conventions: positions are 1-based and a
// search gives 0 when the element is absent.
class QORVR_EXPORT QORCollecRoot {
protected:
    QORCollecRoot() = default;
    QORCollecRoot(const QORCollecRoot&) = default;
    QORCollecRoot& operator=(const QORCollecRoot&) = default;
    ~QORCollecRoot() = default;
};
