#pragma once
// INFERIUM_API marks what the shared library exports: the classes, functions and data that a host
// application (or a library it loads, such as a model reader or a device plugin) calls. Everything
// else is compiled with protected visibility and made local when the library is linked, so it stays
// inside it (the internal library of the tests, linked from the same objects, exports it all).

// Clang reaches protected data of its own object directly, not through the global offset table as GCC
// does, so the internal library could not make such data default (interposable) after the fact: a
// Clang build compiles the library's objects with default visibility instead, and there the mark is
// protected visibility (INFERIUM_API_PROTECTED, defined for the library's objects alone).
#if defined(__clang__) && defined(INFERIUM_API_PROTECTED)
#define INFERIUM_API __attribute__((visibility("protected")))
#elif defined(__GNUC__)
#define INFERIUM_API __attribute__((visibility("default")))
#else
#define INFERIUM_API
#endif
