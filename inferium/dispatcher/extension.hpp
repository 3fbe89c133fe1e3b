#pragma once
// Extension objects that libraries hand to the engine, the wrapper that keeps their library
// loaded, and loading them from a library through its fixed entry point.

#include <memory>
#include <string>
#include <vector>

#include "inferium/core/export.hpp"
#include "inferium/dispatcher/impl_handle.hpp"

namespace inferium::dispatcher {

class INFERIUM_API extension {
 public:
  virtual ~extension() = default;
};

using extension_ptr = std::shared_ptr<extension>;
using extension_list = std::vector<extension_ptr>;

// An extension that brings further extensions with it.
class INFERIUM_API extension_with_attachments : public extension {
 public:
  virtual extension_list attached_extensions() const = 0;
};

// An extension from a loaded library, kept together with that library.
class INFERIUM_API library_bound_extension final : public extension, public library_bound_object<extension> {
 public:
  library_bound_extension(extension_ptr inner, std::shared_ptr<void> library)
      : library_bound_object<extension>(std::move(inner), std::move(library)) {}
  const extension_ptr& inner() const { return object(); }
};

// Signature of the entry point an extension library exports under extension_entry_point.
using extension_entry_function = void (*)(extension_list& extensions);

// Loads the library (from the absolute form of the path when the file exists), calls its
// extension entry point and wraps each extension with the library. A library that cannot be
// loaded or lacks the entry point raises the library-loading errors.
INFERIUM_API extension_list load_extensions_from_library(const std::string& library_path);
// The same, except that a library without the entry point gives an empty list.
INFERIUM_API extension_list load_extensions_if_present(const std::string& library_path);

}  // namespace inferium::dispatcher
