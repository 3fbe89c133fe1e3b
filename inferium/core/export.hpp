#pragma once
// INFERIUM_API marks what the shared library exports: the classes, functions and data that a host
// application (or a library it loads, such as a model reader or a device plugin) calls. The mark is
// default visibility, and the library's objects are compiled with protected visibility for
// everything else, so each object's symbol table carries the mark into the link: the engine library
// exports the default symbols and makes the protected rest local; the internal library of the tests,
// linked from the same objects, exports them all. Both compilers take the same mark.
#if defined(__GNUC__)
#define INFERIUM_API __attribute__((visibility("default")))
#else
#define INFERIUM_API
#endif
