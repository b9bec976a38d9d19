#pragma once

#include "QORExport.h"

#include <cstdint>

// A 128-bit class or interface identifier, laid out as its braced text form
// "{8EAD4CBE-725E-0000-0280-030BCB000000}" reads.
struct QORGUID {
    std::uint32_t data1;
    std::uint16_t data2;
    std::uint16_t data3;
    std::uint8_t data4[8];
};

using QORIID = QORGUID;
using QORCLSID = QORGUID;

QORVR_EXPORT bool operator==(const QORGUID& a, const QORGUID& b);
inline bool operator!=(const QORGUID& a, const QORGUID& b) { return !(a == b); }

// Writes the braced upper-case text form (38 characters and a NUL) into the
// buffer; returns 0, or -1 when the buffer is null or shorter than 39 bytes.
QORVR_EXPORT int QORGUIDToString(const QORGUID& id, char* buffer, int size);

// Reads the braced (or bare) text form; returns 0, or -1 when it is not one.
QORVR_EXPORT int QORGUIDFromString(const char* text, QORGUID* id);

// The class identifier under which meta-classes are entered in the class dictionary.
extern QORVR_EXPORT const QORCLSID CLSID_QORMetaClass;
