#pragma once

#include "QORDeviceField.h"
#include "QORExport.h"

// The value of a device event: counted arrays of integers, booleans (one int
// each) and doubles. Counts are kept as given; an array exists only for a
// count above zero. The three arrays share one block: inside the field when
// they are small (most device records are), else one allocation.
class QORVR_EXPORT QORDeviceGenericField : public QORDeviceField {
public:
    // Copies the caller's elements; a null array with a positive count gives
    // zeros.
    QORDeviceGenericField(int integerCount, const int* integers, int booleanCount, const int* booleans,
                          int doubleCount, const double* doubles);
    // A deep copy; a null src gives three zero counts and no arrays.
    explicit QORDeviceGenericField(const QORDeviceGenericField* src = nullptr);
    QORDeviceGenericField(const QORDeviceGenericField& src);
    QORDeviceGenericField& operator=(const QORDeviceGenericField& src);
    ~QORDeviceGenericField() override;

    QORDeviceGenericField* Clone() const override;
    const QORDeviceGenericField* AsGenericField() const override { return this; }

    int GetIntegerSize() const { return _integerCount; }
    int* GetIntegerValue() const { return _integers; }
    int GetBooleanSize() const { return _booleanCount; }
    int* GetBooleanValue() const { return _booleans; }
    int GetDoubleSize() const { return _doubleCount; }
    double* GetDoubleValue() const { return _doubles; }

private:
    void Assign(int integerCount, const int* integers, int booleanCount, const int* booleans, int doubleCount,
                const double* doubles);
    void Release();

    int _integerCount = 0;
    int* _integers = nullptr;
    int _booleanCount = 0;
    int* _booleans = nullptr;
    int _doubleCount = 0;
    double* _doubles = nullptr;
    // The block holding the three arrays: _inlineStorage, or an allocation.
    void* _storage = nullptr;
    alignas(double) unsigned char _inlineStorage[64];
};
