#pragma once

#include "QORRawCollPV.h"

// The one implementation of the typed pointer lists: a QORRawCollPV whose
// elements are T*. The list never creates or destroys what they point to;
// null elements are allowed. Positions are 1-based, 0 means absent, and a
// position outside the list changes nothing (see QORRawCollection).
template <class T>
class QORListPtrOf : public QORRawCollPV {
public:
    explicit QORListPtrOf(int initialAllocation = 0) : QORRawCollPV(initialAllocation) {}

    QORListPtrOf(T** array, int count) : QORRawCollPV(count)
    {
        for (int k = 0; array && k < count; ++k)
            QORRawCollPV::Append(array[k]);
    }

    QORListPtrOf(const QORListPtrOf&) = default;

    QORListPtrOf& operator=(const QORListPtrOf& other)
    {
        if (this != &other)
            QORRawCollPV::operator=(other);
        return *this;
    }

    ~QORListPtrOf() override = default;

    int operator!=(const QORListPtrOf& other) const { return QORRawCollPV::operator!=(other); }
    int operator==(const QORListPtrOf& other) const { return (*this != other) ? 0 : 1; }

    // Object pointers share one representation, and the compilers we build
    // with let void* alias them, so an element is handed out as a T*& in place.
    T*& operator[](int i) { return reinterpret_cast<T*&>(QORRawCollPV::operator[](i)); }
    T* operator[](int i) const { return static_cast<T*>(QORRawCollPV::operator[](i)); }

    using QORRawCollPV::Size;
    int Append(T* element) { return QORRawCollPV::Append(element); }
    int Append(const QORListPtrOf& other) { return QORRawCollPV::Append(other); }
    int InsertAt(int i, T* element) { return QORRawCollPV::InsertAt(i, element); }
    int Locate(T* element, int from = 1) const { return QORRawCollPV::Locate(element, from); }
    int NbOccur(T* element) const { return QORRawCollPV::NbOccur(element); }
    int RemoveValue(T* element) { return QORRawCollPV::RemoveValue(element); }
    using QORRawCollPV::RemovePosition;
    int Remove(const QORListPtrOf& other) { return QORRawCollPV::Remove(other); }
    using QORRawCollPV::RemoveAll;
    using QORRawCollPV::RemoveNulls;
    int RemoveDuplicates(QORListPtrOf* removed) { return QORRawCollPV::RemoveDuplicates(removed); }
    using QORRawCollPV::Swap;

    void QuickSort(int (*compare)(T*, T*))
    {
        if (compare)
            SortBy([compare](void* a, void* b) { return compare(static_cast<T*>(a), static_cast<T*>(b)); });
    }

    int FillArray(T** array, int count) const
    {
        if (!array || count <= 0)
            return 0;
        const int n = count < Size() ? count : Size();
        for (int i = 1; i <= n; ++i)
            array[i - 1] = (*this)[i];
        return n;
    }

    static int Intersection(const QORListPtrOf& a, const QORListPtrOf& b, QORListPtrOf& result)
    {
        return QORRawCollPV::Intersection(a, b, result);
    }

    static int Compare(const QORListPtrOf& a, const QORListPtrOf& b, int (*compare)(T*, T*))
    {
        if (!compare)
            return QORRawCollPV::Compare(a, b, nullptr);
        return CompareBy(a, b, [compare](void* x, void* y) { return compare(static_cast<T*>(x), static_cast<T*>(y)); });
    }
};
