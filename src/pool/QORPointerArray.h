#pragma once

// A growable array of pointers that holds each pointer at most once, in the
// order of addition. It does not own what it points to. The pools keep their
// thread pools and their clients in it: a handful of entries, searched from
// the most recent one.
template <class T>
class QORPointerArray {
public:
    QORPointerArray() = default;
    ~QORPointerArray() { Release(); }
    QORPointerArray(const QORPointerArray&) = delete;
    QORPointerArray& operator=(const QORPointerArray&) = delete;

    int Count() const { return _count; }

    // 0-based; only positions below Count() are valid.
    T* operator[](int i) const { return _items[i]; }

    // 1 when added; 0 for a null pointer or one already held.
    int Add(T* item)
    {
        if (!item || Find(item) >= 0)
            return 0;
        if (_count == _capacity)
            Grow();
        _items[_count++] = item;
        return 1;
    }

    // 1 when removed; the later entries move down one place and keep their order.
    int Remove(T* item)
    {
        int at = Find(item);
        if (at < 0)
            return 0;
        for (int i = at; i + 1 < _count; ++i)
            _items[i] = _items[i + 1];
        _items[--_count] = nullptr;
        return 1;
    }

    // Position of the pointer, searched from the last entry backwards; -1 when absent.
    int Find(const T* item) const
    {
        for (int i = _count - 1; i >= 0; --i) {
            if (_items[i] == item)
                return i;
        }
        return -1;
    }

    // Forgets every entry and gives the storage back.
    void Release()
    {
        delete[] _items;
        _items = nullptr;
        _count = 0;
        _capacity = 0;
    }

private:
    // The capacity grows by the current count (by one when empty), so it doubles.
    void Grow()
    {
        int capacity = _capacity + (_count > 0 ? _count : 1);
        T** items = new T*[capacity]();
        for (int i = 0; i < _count; ++i)
            items[i] = _items[i];
        delete[] _items;
        _items = items;
        _capacity = capacity;
    }

    T** _items = nullptr;
    int _count = 0;
    int _capacity = 0;
};
