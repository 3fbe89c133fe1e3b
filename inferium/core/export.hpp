#pragma once
// INFERIUM_API marks what the shared library exports: the classes, functions and data that a host
// application (or a library it loads, such as a model reader or a device plugin) calls. The library
// is built with hidden visibility, so everything else stays inside it.

#if defined(__GNUC__)
#define INFERIUM_API __attribute__((visibility("default")))
#else
#define INFERIUM_API
#endif
