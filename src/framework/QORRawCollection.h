#pragma once

#include "QORCollecRoot.h"

#include <algorithm>
#include <functional>
#include <unordered_set>
#include <utility>
#include <vector>

// The growable 1-based list behind QORRawCollint and QORRawCollPV.
//
// Positions run from 1 to Size(); a search gives 0 when the value is absent.
// A position outside the list never touches memory outside it:
// - operator[] hands out a spare element, reset to 0/null at each such access
//   and private to the calling thread: reading it gives 0/null, writing to it
//   is lost; the const operator[] gives 0/null;
// - InsertAt, RemovePosition and Swap change nothing and return 0.
template <class T>
class QORRawCollection : public QORCollecRoot {
public:
    explicit QORRawCollection(int initialAllocation = 0)
    {
        if (initialAllocation > 0)
            _items.reserve(static_cast<size_t>(initialAllocation));
    }

    // The list of the count first values of array (empty for a null array).
    QORRawCollection(const T* array, int count)
    {
        if (array && count > 0)
            _items.assign(array, array + count);
    }

    QORRawCollection(const QORRawCollection&) = default;
    QORRawCollection& operator=(const QORRawCollection&) = default;
    virtual ~QORRawCollection() = default;

    // 1 when the lists differ in size or at some position, else 0.
    int operator!=(const QORRawCollection& other) const { return _items != other._items ? 1 : 0; }
    int operator==(const QORRawCollection& other) const { return (*this != other) ? 0 : 1; }

    T& operator[](int i)
    {
        if (!IsPosition(i)) {
            thread_local T spare{};
            spare = T{};
            return spare;
        }
        return _items[static_cast<size_t>(i - 1)];
    }

    T operator[](int i) const { return IsPosition(i) ? _items[static_cast<size_t>(i - 1)] : T{}; }

    int Size() const { return static_cast<int>(_items.size()); }

    // Grows with 0/null elements or cuts the end off; a negative size empties.
    void Size(int n) { _items.resize(n > 0 ? static_cast<size_t>(n) : 0); }

    // Appends at the end; returns the new size.
    int Append(T value)
    {
        _items.push_back(value);
        return Size();
    }

    // Appends every element of other, in order (also when other is this list);
    // returns the new size.
    int Append(const QORRawCollection& other)
    {
        if (&other == this) {
            const size_t n = _items.size();
            _items.reserve(2 * n);
            for (size_t k = 0; k < n; ++k)
                _items.push_back(_items[k]);
        } else {
            _items.insert(_items.end(), other._items.begin(), other._items.end());
        }
        return Size();
    }

    // Inserts before position i (i = Size() + 1 appends); returns i, or 0 when
    // i is outside 1..Size()+1.
    int InsertAt(int i, T value)
    {
        if (i < 1 || i > Size() + 1)
            return 0;
        _items.insert(_items.begin() + (i - 1), value);
        return i;
    }

    // Position of the first occurrence at or after from (from below 1 counts
    // as 1); 0 when absent.
    int Locate(T value, int from = 1) const
    {
        for (int i = from < 1 ? 1 : from; i <= Size(); ++i) {
            if (_items[static_cast<size_t>(i - 1)] == value)
                return i;
        }
        return 0;
    }

    int NbOccur(T value) const
    {
        int count = 0;
        for (const T& item : _items)
            count += (item == value) ? 1 : 0;
        return count;
    }

    // Removes the first occurrence; returns the position it had, 0 when absent.
    int RemoveValue(T value)
    {
        const int i = Locate(value);
        if (i)
            RemovePosition(i);
        return i;
    }

    // Removes position i; returns the number of elements removed (1 or 0).
    int RemovePosition(int i) { return RemovePosition(i, 1u); }

    // Removes count elements from position i on, stopping at the end; returns
    // the number removed (0 when i is outside the list).
    int RemovePosition(int i, unsigned int count)
    {
        if (!IsPosition(i) || count == 0)
            return 0;
        const size_t first = static_cast<size_t>(i - 1);
        const size_t last = (std::min)(_items.size(), first + count);
        _items.erase(_items.begin() + first, _items.begin() + last);
        return static_cast<int>(last - first);
    }

    // Removes every element equal to an element of other; returns how many.
    int Remove(const QORRawCollection& other)
    {
        if (&other == this) {
            const int removed = Size();
            _items.clear();
            return removed;
        }
        const std::unordered_set<T> unwanted(other._items.begin(), other._items.end());
        return RemoveWhere([&unwanted](const T& item) { return unwanted.count(item) != 0; });
    }

    void RemoveAll(QORCollec::MemoryHandling memory = QORCollec::FreeMemory)
    {
        if (memory == QORCollec::KeepMemory)
            _items.clear();
        else
            std::vector<T>().swap(_items);
    }

    // Removes the 0/null elements; returns how many.
    int RemoveNulls()
    {
        return RemoveWhere([](const T& item) { return item == T{}; });
    }

    // Keeps the first occurrence of each value and removes the later ones,
    // appending them, in order, to removed when it is given; returns how many.
    int RemoveDuplicates(QORRawCollection* removed)
    {
        std::unordered_set<T> seen;
        std::vector<T> dropped;
        const int count = RemoveWhere([&](const T& item) {
            if (seen.insert(item).second)
                return false;
            dropped.push_back(item);
            return true;
        });
        if (removed) {
            for (const T& item : dropped)
                removed->Append(item);
        }
        return count;
    }

    // Exchanges two positions; returns 1, or 0 when one is outside the list.
    int Swap(int i, int j)
    {
        if (!IsPosition(i) || !IsPosition(j))
            return 0;
        std::swap(_items[static_cast<size_t>(i - 1)], _items[static_cast<size_t>(j - 1)]);
        return 1;
    }

    // Sorts by a comparison giving <0, 0 or >0. It stays inside the list and
    // ends even when the comparison is not a consistent order. A null
    // comparison leaves the list as it is.
    void QuickSort(int (*compare)(T, T))
    {
        if (compare)
            SortBy([compare](const T& a, const T& b) { return compare(a, b); });
    }

    template <class Compare>
    void SortBy(Compare compare)
    {
        if (_items.size() > 1)
            SortRange(0, Size() - 1, compare);
    }

    // Copies the first count elements (at most Size()) into array; returns how
    // many were copied.
    int FillArray(T* array, int count) const
    {
        if (!array || count <= 0)
            return 0;
        const int n = (std::min)(count, Size());
        for (int k = 0; k < n; ++k)
            array[k] = _items[static_cast<size_t>(k)];
        return n;
    }

    // result becomes the values found in both a and b, each once, in the order
    // of a (result may be a or b); returns its size.
    static int Intersection(const QORRawCollection& a, const QORRawCollection& b, QORRawCollection& result)
    {
        const std::unordered_set<T> inB(b._items.begin(), b._items.end());
        std::unordered_set<T> taken;
        std::vector<T> common;
        for (const T& item : a._items) {
            if (inB.count(item) && taken.insert(item).second)
                common.push_back(item);
        }
        result._items = std::move(common);
        return result.Size();
    }

    // Compares position by position with compare (by value when null): the
    // sign of the first difference, or -1/1 when a is a shorter/longer prefix
    // of b, or 0 when they are equal.
    static int Compare(const QORRawCollection& a, const QORRawCollection& b, int (*compare)(T, T))
    {
        if (compare)
            return CompareBy(a, b, [compare](const T& x, const T& y) { return compare(x, y); });
        return CompareBy(a, b, [](const T& x, const T& y) {
            return std::less<T>()(x, y) ? -1 : (std::less<T>()(y, x) ? 1 : 0);
        });
    }

    template <class Comparison>
    static int CompareBy(const QORRawCollection& a, const QORRawCollection& b, Comparison compare)
    {
        const size_t common = (std::min)(a._items.size(), b._items.size());
        for (size_t k = 0; k < common; ++k) {
            const int c = compare(a._items[k], b._items[k]);
            if (c != 0)
                return c < 0 ? -1 : 1;
        }
        if (a._items.size() == b._items.size())
            return 0;
        return a._items.size() < b._items.size() ? -1 : 1;
    }

private:
    bool IsPosition(int i) const { return i >= 1 && i <= Size(); }

    template <class Predicate>
    int RemoveWhere(Predicate unwanted)
    {
        size_t kept = 0;
        for (size_t k = 0; k < _items.size(); ++k) {
            if (!unwanted(_items[k]))
                _items[kept++] = _items[k];
        }
        const int removed = static_cast<int>(_items.size() - kept);
        _items.resize(kept);
        return removed;
    }

    // Three-way quicksort on [lo, hi] (0-based), recursing into the smaller
    // part; indices never leave the range, whatever the comparison answers.
    template <class Compare>
    void SortRange(int lo, int hi, Compare& compare)
    {
        while (hi - lo > 16) {
            const T pivot = _items[static_cast<size_t>(lo + (hi - lo) / 2)];
            int lt = lo, i = lo, gt = hi;
            while (i <= gt) {
                const int c = compare(_items[static_cast<size_t>(i)], pivot);
                if (c < 0)
                    std::swap(_items[static_cast<size_t>(lt++)], _items[static_cast<size_t>(i++)]);
                else if (c > 0)
                    std::swap(_items[static_cast<size_t>(i)], _items[static_cast<size_t>(gt--)]);
                else
                    ++i;
            }
            if (lt > hi || gt < lo)
                break; // no progress (inconsistent comparison): finish by insertion
            if (lt - lo < hi - gt) {
                SortRange(lo, lt - 1, compare);
                lo = gt + 1;
            } else {
                SortRange(gt + 1, hi, compare);
                hi = lt - 1;
            }
        }
        for (int k = lo + 1; k <= hi; ++k) {
            const T value = _items[static_cast<size_t>(k)];
            int j = k;
            while (j > lo && compare(value, _items[static_cast<size_t>(j - 1)]) < 0) {
                _items[static_cast<size_t>(j)] = _items[static_cast<size_t>(j - 1)];
                --j;
            }
            _items[static_cast<size_t>(j)] = value;
        }
    }

    std::vector<T> _items;
};
