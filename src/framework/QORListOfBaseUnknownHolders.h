#pragma once

#include "QORExport.h"

#include <cstddef>
#include <vector>

class QORBaseUnknown;

// A 1-based list of objects, as GetSubscribers fills it. It takes no
// reference: the caller takes one on each object it means to keep.
class QORVR_EXPORT QORListOfBaseUnknownHolders {
public:
    int Size() const { return static_cast<int>(_items.size()); }
    // The object at a 1-based position; null outside 1..Size().
    QORBaseUnknown* operator[](int position) const;
    void Append(QORBaseUnknown* object) { _items.push_back(object); }
    // The 1-based position of the object at or after from; 0 when absent.
    int Locate(const QORBaseUnknown* object, int from = 1) const;
    void RemoveAll() { _items.clear(); }

private:
    std::vector<QORBaseUnknown*> _items;
};
