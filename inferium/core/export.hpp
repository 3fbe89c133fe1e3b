#pragma once
// INFERIUM_API marks what the shared library exports: the classes, functions and data that a host
// application (or a library it loads, such as a model reader or a device plugin) calls. Everything
// else is compiled with protected visibility and made local when the library is linked, so it stays
// inside it (the internal library of the tests, linked from the same objects, exports it all).

#if defined(__GNUC__)
#define INFERIUM_API __attribute__((visibility("default")))
#else
#define INFERIUM_API
#endif
