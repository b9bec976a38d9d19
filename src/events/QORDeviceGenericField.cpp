// The generic value of a device event: arrays of integers, booleans and doubles.

#include "QORDeviceGenericField.h"

#include <cstring>
#include <new>

namespace {

// Stores three counted arrays in one block, inline or allocated. Assign sizes the block and has
// Place carve it up; Release gives it back and empties the field. Assign does not free an earlier
// block, so it needs a field that is new or just released. A negative count takes no room, though
// the field keeps it as given.
size_t Elements(int count)
{
    return count > 0 ? static_cast<size_t>(count) : 0;
}

// Takes the next count elements at cursor and moves cursor past them, so the order of calls sets
// the layout of the block.
template <class T>
T* Place(char*& cursor, size_t count, const T* source)
{
    if (count == 0)
        return nullptr;
    T* array = reinterpret_cast<T*>(cursor);
    if (source)
        std::memcpy(array, source, count * sizeof(T));
    else
        std::memset(array, 0, count * sizeof(T));
    cursor += count * sizeof(T);
    return array;
}

} // namespace

QORDeviceGenericField::QORDeviceGenericField(int integerCount, const int* integers, int booleanCount,
                                             const int* booleans, int doubleCount, const double* doubles)
{
    Assign(integerCount, integers, booleanCount, booleans, doubleCount, doubles);
}

QORDeviceGenericField::QORDeviceGenericField(const QORDeviceGenericField* src)
{
    if (src)
        Assign(src->_integerCount, src->_integers, src->_booleanCount, src->_booleans, src->_doubleCount,
               src->_doubles);
}

// A memberwise copy would share the source's allocation or point into its inline storage.
QORDeviceGenericField::QORDeviceGenericField(const QORDeviceGenericField& src) : QORDeviceGenericField(&src) {}

QORDeviceGenericField& QORDeviceGenericField::operator=(const QORDeviceGenericField& src)
{
    // On self-assignment, Release would clear the arrays before Assign could read them.
    if (this != &src) {
        Release();
        Assign(src._integerCount, src._integers, src._booleanCount, src._booleans, src._doubleCount, src._doubles);
    }
    return *this;
}

QORDeviceGenericField::~QORDeviceGenericField()
{
    Release();
}

QORDeviceGenericField* QORDeviceGenericField::Clone() const
{
    return new QORDeviceGenericField(this);
}

void QORDeviceGenericField::Assign(int integerCount, const int* integers, int booleanCount, const int* booleans,
                                   int doubleCount, const double* doubles)
{
    _integerCount = integerCount;
    _booleanCount = booleanCount;
    _doubleCount = doubleCount;
    const size_t nIntegers = Elements(integerCount);
    const size_t nBooleans = Elements(booleanCount);
    const size_t nDoubles = Elements(doubleCount);
    // With 8-byte doubles and 4-byte ints, 6 doubles, 3 integers and 1 boolean take 48 + 16 = 64
    // bytes and still fit inline; one more integer makes 68 and allocates.
    const size_t bytes = nDoubles * sizeof(double) + (nIntegers + nBooleans) * sizeof(int);
    if (bytes == 0)
        return;
    // Doubles first, so that every array is aligned.
    _storage = bytes <= sizeof _inlineStorage ? static_cast<void*>(_inlineStorage) : ::operator new(bytes);
    char* cursor = static_cast<char*>(_storage);
    _doubles = Place(cursor, nDoubles, doubles);
    _integers = Place(cursor, nIntegers, integers);
    _booleans = Place(cursor, nBooleans, booleans);
}

void QORDeviceGenericField::Release()
{
    // Inline storage is part of the object and must not be freed; for a null block, operator
    // delete does nothing.
    if (_storage != _inlineStorage)
        ::operator delete(_storage);
    _storage = nullptr;
    _integers = _booleans = nullptr;
    _doubles = nullptr;
    _integerCount = _booleanCount = _doubleCount = 0;
}
