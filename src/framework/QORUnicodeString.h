#pragma once

#include "QORExport.h"
#include "QORString.h"

#include <cstddef>
#include <string>

// Owned Unicode text, held as UTF-8. Built from a NUL-terminated UTF-8 string
// (null gives the empty string); the conversion back gives the same bytes and
// never null. It compares with a QORString by its bytes, as plain text.
class QORVR_EXPORT QORUnicodeString {
public:
    QORUnicodeString() = default;
    QORUnicodeString(const char* text) : _text(text ? text : "") {}
    explicit QORUnicodeString(const QORString& text) : _text(text.CString(), static_cast<size_t>(text.Length())) {}

    operator const char*() const { return _text.c_str(); }
    const char* CString() const { return _text.c_str(); }
    // In characters (code points); each byte of a malformed sequence counts as one.
    int Length() const;
    int ByteLength() const { return static_cast<int>(_text.size()); }
    bool IsEmpty() const { return _text.empty(); }

    // Compare the text; != follows from ==.
    bool operator==(const QORUnicodeString& other) const { return _text == other._text; }
    bool operator==(const char* other) const { return _text == (other ? other : ""); }
    bool operator==(const QORString& other) const { return *this == other.CString(); }

private:
    std::string _text;
};
