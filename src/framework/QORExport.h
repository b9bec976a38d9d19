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

// QORVR_EXTERN_TEMPLATES: 1 where the headers declare the library's template
// instantiations (QORRawCollection<int>, ...) extern, so that their one copy
// is the library's. Not for a program built by GCC against the DLL: GCC
// exports from a DLL only the members of an instantiation defined outside
// the class, not the inline ones these templates have, so such a program
// instantiates them itself.
#if defined(_WIN32) && defined(__GNUC__) && !defined(QORVR_BUILDING_LIBRARY)
#define QORVR_EXTERN_TEMPLATES 0
#else
#define QORVR_EXTERN_TEMPLATES 1
#endif
