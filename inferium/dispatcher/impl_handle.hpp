#pragma once
// The two-pointer handle of objects made by plugins and loaded libraries: the object and the
// holder of the library whose code it runs. The object is always released before the library.

#include <memory>
#include <utility>

#include "inferium/core/export.hpp"

namespace inferium::dispatcher {

template <typename T>
class INFERIUM_API impl_handle {
 public:
  impl_handle() = default;
  impl_handle(std::shared_ptr<T> implementation, std::shared_ptr<void> library)
      : implementation_(std::move(implementation)), library_(std::move(library)) {}
  impl_handle(const impl_handle&) = default;
  impl_handle(impl_handle&&) noexcept = default;
  // Replaces the object first, then the library holder.
  impl_handle& operator=(const impl_handle& other) {
    if (this != &other) {
      implementation_ = other.implementation_;
      library_ = other.library_;
    }
    return *this;
  }
  impl_handle& operator=(impl_handle&& other) noexcept {
    if (this != &other) {
      implementation_ = std::move(other.implementation_);
      library_ = std::move(other.library_);
    }
    return *this;
  }
  ~impl_handle() { release(); }

  void release() noexcept {
    implementation_.reset();
    library_.reset();
  }

  const std::shared_ptr<T>& implementation() const { return implementation_; }
  const std::shared_ptr<void>& library() const { return library_; }
  void set_library(std::shared_ptr<void> library) { library_ = std::move(library); }
  T* get() const { return implementation_.get(); }
  T* operator->() const { return implementation_.get(); }
  explicit operator bool() const { return implementation_ != nullptr; }

 private:
  std::shared_ptr<T> implementation_;
  std::shared_ptr<void> library_;
};

// Keeps a library loaded behind an object that the library made. The object goes first.
template <typename T>
class INFERIUM_API library_bound_object {
 public:
  library_bound_object(std::shared_ptr<T> object, std::shared_ptr<void> library)
      : object_(std::move(object)), library_(std::move(library)) {}
  virtual ~library_bound_object() { object_.reset(); }

  const std::shared_ptr<T>& object() const { return object_; }
  const std::shared_ptr<void>& library() const { return library_; }

 private:
  std::shared_ptr<T> object_;
  std::shared_ptr<void> library_;
};

}  // namespace inferium::dispatcher
