// A 1-based list of objects that takes no reference on them.

#include "QORListOfBaseUnknownHolders.h"

QORBaseUnknown* QORListOfBaseUnknownHolders::operator[](int position) const
{
    if (position < 1 || position > Size())
        return nullptr;
    return _items[static_cast<std::size_t>(position - 1)];
}

int QORListOfBaseUnknownHolders::Locate(const QORBaseUnknown* object, int from) const
{
    for (int position = from < 1 ? 1 : from; position <= Size(); ++position) {
        if (_items[static_cast<std::size_t>(position - 1)] == object)
            return position;
    }
    return 0;
}
