#pragma once

// One reference of a reference-counted object (anything with AddRef and
// Release: the object model's classes, thread messages), given back when the
// holder goes. Move-only: one holder, one reference.
template <class T>
class QORRef {
public:
    QORRef() = default;
    ~QORRef() { Reset(); }
    QORRef(QORRef&& other) noexcept : _object(other._object) { other._object = nullptr; }
    QORRef& operator=(QORRef&& other) noexcept
    {
        if (this != &other) {
            Reset();
            _object = other._object;
            other._object = nullptr;
        }
        return *this;
    }
    QORRef(const QORRef&) = delete;
    QORRef& operator=(const QORRef&) = delete;

    // Takes over a reference the caller holds already (that of a new object).
    static QORRef Adopt(T* object)
    {
        QORRef held;
        held._object = object;
        return held;
    }
    // Takes a reference of its own; nothing for null.
    static QORRef Share(T* object)
    {
        if (object)
            object->AddRef();
        return Adopt(object);
    }
    // A reference unless the object is already being destroyed (see
    // QORBaseUnknown::KeepAlive): then the holder is empty.
    static QORRef KeepAlive(T* object) { return Adopt(T::KeepAlive(object) ? object : nullptr); }

    T* Get() const { return _object; }
    T* operator->() const { return _object; }
    explicit operator bool() const { return _object != nullptr; }

    // Hands the reference over to the caller; the holder is empty after.
    [[nodiscard]] T* Detach()
    {
        T* object = _object;
        _object = nullptr;
        return object;
    }
    // Gives the reference back now.
    void Reset()
    {
        if (T* object = Detach())
            object->Release();
    }

private:
    T* _object = nullptr;
};
