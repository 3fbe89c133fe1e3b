#pragma once
// Tensor and allocator handles: shared references to an implementation object plus the holder
// of the library that implements it, and the built-in default allocator.

#include <cstdint>
#include <memory>
#include <typeinfo>
#include <vector>

#include "inferium/core/element_type.hpp"
#include "inferium/core/export.hpp"
#include "inferium/core/partial_shape.hpp"

namespace inferium::core {

// A shared implementation plus the library holder that keeps the implementing library loaded
// (empty for objects of this library). The implementation is always released before the holder.
template <typename Impl>
class INFERIUM_API impl_handle {
 public:
  impl_handle() = default;
  impl_handle(std::shared_ptr<Impl> implementation, std::shared_ptr<void> library_holder)
      : library_holder_(std::move(library_holder)), implementation_(std::move(implementation)) {}
  impl_handle(const impl_handle&) = default;
  impl_handle(impl_handle&&) noexcept = default;
  impl_handle& operator=(const impl_handle& other) {
    if (this != &other) {
      implementation_ = other.implementation_;
      library_holder_ = other.library_holder_;
    }
    return *this;
  }
  impl_handle& operator=(impl_handle&& other) noexcept {
    if (this != &other) {
      implementation_ = std::move(other.implementation_);
      library_holder_ = std::move(other.library_holder_);
    }
    return *this;
  }
  ~impl_handle() { release(); }

  void release() noexcept {
    implementation_.reset();
    library_holder_.reset();
  }

  const std::shared_ptr<Impl>& implementation() const { return implementation_; }
  const std::shared_ptr<void>& library_holder() const { return library_holder_; }

 private:
  // Declared first so that it is also destroyed last.
  std::shared_ptr<void> library_holder_;
  std::shared_ptr<Impl> implementation_;
};

template <typename Impl>
bool handle_is_null(const impl_handle<Impl>& handle) {
  return handle.implementation() == nullptr;
}
template <typename Impl>
bool handle_is_set(const impl_handle<Impl>& handle) {
  return handle.implementation() != nullptr;
}

// Interface of a tensor. Element count, byte size and the copy have shared bodies here; the
// implementations are in tensor_implementations.hpp.
class INFERIUM_API tensor_impl : public std::enable_shared_from_this<tensor_impl> {
 public:
  virtual ~tensor_impl() = default;
  virtual void set_shape(static_shape shape) = 0;
  virtual const element_type& elem_type() const = 0;
  virtual const static_shape& shape() const = 0;
  // Product of the lengths (1 for no dimensions); a product beyond 64 bits is a general error.
  virtual std::uint64_t element_count() const;
  virtual std::uint64_t byte_size() const;
  // Byte distance between neighbours along each dimension.
  virtual const std::vector<std::uint64_t>& strides() const = 0;
  // The first element, after checking that `requested` may read this tensor's elements.
  virtual void* data_pointer(const element_type& requested) const = 0;
  // Copies this tensor's contents into the destination, reshaping it when the shapes differ.
  virtual void copy_to(const std::shared_ptr<tensor_impl>& destination) const;
};

// Interface of a memory allocator.
class INFERIUM_API allocator_impl : public std::enable_shared_from_this<allocator_impl> {
 public:
  virtual ~allocator_impl() = default;
  virtual const void* address_of() const = 0;
  virtual const std::type_info& type_identity() const = 0;
  virtual void* allocate(std::uint64_t bytes, std::uint64_t alignment) = 0;
  virtual void deallocate(void* pointer, std::uint64_t bytes, std::uint64_t alignment) = 0;
  // True when memory from one may be released through the other.
  virtual bool is_equal(const allocator_impl& other) const = 0;
};

// Plain heap memory: alignment 8 is an ordinary allocation, other powers of two an aligned one.
struct INFERIUM_API default_memory_allocator {
  void* allocate(std::uint64_t bytes, std::uint64_t alignment);
  void deallocate(void* pointer, std::uint64_t bytes, std::uint64_t alignment);
};

class INFERIUM_API default_allocator final : public allocator_impl {
 public:
  const void* address_of() const override { return &allocator_; }
  const std::type_info& type_identity() const override { return typeid(default_memory_allocator); }
  void* allocate(std::uint64_t bytes, std::uint64_t alignment) override {
    return allocator_.allocate(bytes, alignment);
  }
  void deallocate(void* pointer, std::uint64_t bytes, std::uint64_t alignment) override {
    allocator_.deallocate(pointer, bytes, alignment);
  }
  bool is_equal(const allocator_impl& other) const override;

 private:
  default_memory_allocator allocator_;
};

using tensor_handle = impl_handle<tensor_impl>;
using allocator_handle = impl_handle<allocator_impl>;

// Alignment of the tensors that the system allocates itself.
inline constexpr std::uint64_t tensor_data_alignment = 8;

INFERIUM_API allocator_handle make_default_allocator();
INFERIUM_API void* allocator_allocate(const allocator_handle& allocator, std::uint64_t bytes,
                                      std::uint64_t alignment);
INFERIUM_API void allocator_deallocate(const allocator_handle& allocator, void* pointer, std::uint64_t bytes,
                                       std::uint64_t alignment);

INFERIUM_API tensor_handle tensor_handle_construct(std::shared_ptr<tensor_impl> implementation,
                                                   std::shared_ptr<void> library_holder);
// An owning tensor whose data comes from the allocator.
INFERIUM_API tensor_handle tensor_handle_allocate(element_type type, const static_shape& shape,
                                                  const allocator_handle& allocator);
// A tensor over caller memory, which it never frees; empty strides mean row-major.
INFERIUM_API tensor_handle tensor_handle_wrap_memory(element_type type, const static_shape& shape, void* data,
                                                     const std::vector<std::uint64_t>& strides = {});

INFERIUM_API void tensor_handle_set_shape(const tensor_handle& tensor, const static_shape& shape);
INFERIUM_API const element_type& tensor_handle_element_type(const tensor_handle& tensor);
INFERIUM_API const static_shape& tensor_handle_shape(const tensor_handle& tensor);
INFERIUM_API std::uint64_t tensor_handle_element_count(const tensor_handle& tensor);
INFERIUM_API std::uint64_t tensor_handle_byte_size(const tensor_handle& tensor);
INFERIUM_API std::vector<std::uint64_t> tensor_handle_strides(const tensor_handle& tensor);
INFERIUM_API void* tensor_handle_data(const tensor_handle& tensor,
                                      const element_type& requested = element_type_undefined);
INFERIUM_API void tensor_handle_copy_into(const tensor_handle& source, tensor_handle destination);
INFERIUM_API bool tensor_handle_is_dense(const tensor_handle& tensor);

template <typename T>
T* tensor_handle_data_as(const tensor_handle& tensor, const element_type& requested) {
  return static_cast<T*>(tensor_handle_data(tensor, requested));
}

// Row-major byte strides: the last is the element size, each earlier one the next times the
// next length. Sub-byte types are not addressed by strides.
INFERIUM_API std::vector<std::uint64_t> tensor_default_strides(const static_shape& shape, element_type type);
// Sub-byte types and tensors without elements count as dense; otherwise the strides must be the
// row-major ones.
INFERIUM_API bool tensor_is_dense(const tensor_impl& tensor);

}  // namespace inferium::core
