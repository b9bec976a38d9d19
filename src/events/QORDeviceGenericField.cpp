#include "QORDeviceGenericField.h"

#include <cstring>
#include <new>
#include <utility>

namespace {

size_t Elements(int count)
{
    return count > 0 ? static_cast<size_t>(count) : 0;
}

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

QORDeviceGenericField::QORDeviceGenericField(const QORDeviceGenericField& src) : QORDeviceGenericField(&src) {}

QORDeviceGenericField& QORDeviceGenericField::operator=(const QORDeviceGenericField& src)
{
    if (this != &src) {
        QORDeviceGenericField copy(src);
        std::swap(_integerCount, copy._integerCount);
        std::swap(_integers, copy._integers);
        std::swap(_booleanCount, copy._booleanCount);
        std::swap(_booleans, copy._booleans);
        std::swap(_doubleCount, copy._doubleCount);
        std::swap(_doubles, copy._doubles);
        std::swap(_storage, copy._storage);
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
    const size_t bytes = nDoubles * sizeof(double) + (nIntegers + nBooleans) * sizeof(int);
    if (bytes == 0)
        return;
    // Doubles first, so that every array is aligned.
    _storage = ::operator new(bytes);
    char* cursor = static_cast<char*>(_storage);
    _doubles = Place(cursor, nDoubles, doubles);
    _integers = Place(cursor, nIntegers, integers);
    _booleans = Place(cursor, nBooleans, booleans);
}

void QORDeviceGenericField::Release()
{
    ::operator delete(_storage);
    _storage = nullptr;
    _integers = _booleans = nullptr;
    _doubles = nullptr;
    _integerCount = _booleanCount = _doubleCount = 0;
}
