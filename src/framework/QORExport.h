#pragma once

// QORVR_EXPORT marks the classes and functions of the public interface: the
// library is built with every other symbol hidden. On Windows it exports them
// while the library is built (QORVR_BUILDING_LIBRARY) and imports them in a
// program that uses the DLL; QORVR_STATIC is for code linked with the
// library's objects directly (the tests).
#if defined(_WIN32)
#if defined(QORVR_BUILDING_LIBRARY)
#define QORVR_EXPORT __declspec(dllexport)
#elif defined(QORVR_STATIC)
#define QORVR_EXPORT
#else
#define QORVR_EXPORT __declspec(dllimport)
#endif
#else
#define QORVR_EXPORT __attribute__((visibility("default")))
#endif
