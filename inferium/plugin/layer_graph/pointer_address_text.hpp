#pragma once
// The identity text of an object: what an output stream writes for its address.

#include <memory>
#include <string>

namespace inferium::transformations {

// An empty pointer is a general error.
std::string pointer_address_text(const void* pointer);

template <typename T>
std::string pointer_address_text(const std::shared_ptr<T>& pointer) {
  return pointer_address_text(static_cast<const void*>(pointer.get()));
}

}  // namespace inferium::transformations
