#pragma once

#include "QORExport.h"

#include <cstddef>
#include <string>

// Owned 8-bit text. Built from a NUL-terminated string (null gives the empty
// string); the conversion back never gives null.
class QORVR_EXPORT QORString {
public:
    QORString() = default;
    QORString(const char* text) : _text(text ? text : "") {}
    QORString(const char* text, size_t length) : _text(text ? std::string(text, length) : std::string()) {}

    operator const char*() const { return _text.c_str(); }
    const char* CString() const { return _text.c_str(); }
    // In bytes.
    int Length() const { return static_cast<int>(_text.size()); }
    bool IsEmpty() const { return _text.empty(); }

    // Compare the text; != follows from ==.
    bool operator==(const QORString& other) const { return _text == other._text; }
    bool operator==(const char* other) const { return _text == (other ? other : ""); }

private:
    std::string _text;
};
