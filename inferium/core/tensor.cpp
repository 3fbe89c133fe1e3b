/*
 * Gives tensors and allocators a free-function interface over shared handles. The tensor accessors
 * pass through `checked`, which raises an error for a handle without an implementation, and then
 * make a virtual call on the object behind it. New tensors come from `make_owning_tensor` or
 * `make_view_tensor`, wrapped with an empty library holder. The default allocator picks one of two
 * heap routines by alignment, so a block has to be released with the alignment it was requested
 * with.
 */
#include "inferium/core/tensor.hpp"

#include <cstdlib>
#include <new>

#include "inferium/core/errors.hpp"
#include "inferium/core/tensor_implementations.hpp"

namespace inferium::core {

namespace {
constexpr const char* no_tensor_message = "The tensor handle has no implementation";
constexpr const char* no_allocator_message = "The allocator handle has no implementation";
constexpr const char* bad_alignment_message = "Alignment must be a non-zero power of two, got ";

// Clearing the lowest set bit leaves 0 for a power of two: 8 & 7 is 0, while 12 & 11 is 8. Zero
// needs its own test because it would pass the mask.
bool is_power_of_two(std::uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

const tensor_impl& checked(const tensor_handle& tensor) {
  const bool implementation_set = handle_is_set(tensor);
  INFERIUM_CHECK(implementation_set, no_tensor_message);
  return *tensor.implementation();
}
}  // namespace

// Failure shows in two ways: operator new throws std::bad_alloc, the aligned path returns null.
// Callers have to handle both.
void* default_memory_allocator::allocate(std::uint64_t bytes, std::uint64_t alignment) {
  if (alignment == tensor_data_alignment) return ::operator new(bytes);
  INFERIUM_CHECK(is_power_of_two(alignment), bad_alignment_message, alignment);
  // posix_memalign wants at least the alignment of a pointer; a larger one satisfies a smaller.
  void* block = nullptr;
  std::size_t at_least = alignment < sizeof(void*) ? sizeof(void*) : alignment;
  if (posix_memalign(&block, at_least, bytes) != 0) return nullptr;
  return block;
}

// Repeats the branch of `allocate`, since memory from operator new must go to operator delete and
// memory from posix_memalign to free. The byte count is not needed by either.
void default_memory_allocator::deallocate(void* pointer, std::uint64_t, std::uint64_t alignment) {
  if (alignment == tensor_data_alignment) {
    ::operator delete(pointer);
  } else {
    std::free(pointer);
  }
}

// The default allocator keeps no state of its own, so two separate instances of this type can
// release each other's blocks.
bool default_allocator::is_equal(const allocator_impl& other) const {
  if (other.type_identity() != type_identity()) return false;
  (void)other.address_of();
  return true;
}

allocator_handle make_default_allocator() {
  return allocator_handle(std::make_shared<default_allocator>(), nullptr);
}

void* allocator_allocate(const allocator_handle& allocator, std::uint64_t bytes, std::uint64_t alignment) {
  const bool implementation_set = handle_is_set(allocator);
  INFERIUM_CHECK(implementation_set, no_allocator_message);
  return allocator.implementation()->allocate(bytes, alignment);
}

void allocator_deallocate(const allocator_handle& allocator, void* pointer, std::uint64_t bytes,
                          std::uint64_t alignment) {
  const bool implementation_set = handle_is_set(allocator);
  INFERIUM_CHECK(implementation_set, no_allocator_message);
  allocator.implementation()->deallocate(pointer, bytes, alignment);
}

tensor_handle tensor_handle_construct(std::shared_ptr<tensor_impl> implementation,
                                      std::shared_ptr<void> library_holder) {
  const bool implementation_set = implementation != nullptr;
  INFERIUM_CHECK(implementation_set, no_tensor_message);
  return tensor_handle(std::move(implementation), std::move(library_holder));
}

tensor_handle tensor_handle_allocate(element_type type, const static_shape& shape,
                                     const allocator_handle& allocator) {
  return tensor_handle(make_owning_tensor(type, shape, allocator), nullptr);
}

tensor_handle tensor_handle_wrap_memory(element_type type, const static_shape& shape, void* data,
                                        const std::vector<std::uint64_t>& strides) {
  return tensor_handle(make_view_tensor(type, shape, data, strides), nullptr);
}

void tensor_handle_set_shape(const tensor_handle& tensor, const static_shape& shape) {
  // Called for its check alone; it returns a const reference, and reshaping needs the non-const
  // object.
  checked(tensor);
  tensor.implementation()->set_shape(shape);
}

const element_type& tensor_handle_element_type(const tensor_handle& tensor) {
  return checked(tensor).elem_type();
}
const static_shape& tensor_handle_shape(const tensor_handle& tensor) { return checked(tensor).shape(); }
std::uint64_t tensor_handle_element_count(const tensor_handle& tensor) {
  return checked(tensor).element_count();
}
std::uint64_t tensor_handle_byte_size(const tensor_handle& tensor) { return checked(tensor).byte_size(); }
// Returns a copy, so the list stays valid when the tensor is reshaped later.
std::vector<std::uint64_t> tensor_handle_strides(const tensor_handle& tensor) {
  return checked(tensor).strides();
}

void* tensor_handle_data(const tensor_handle& tensor, const element_type& requested) {
  return checked(tensor).data_pointer(requested);
}

void tensor_handle_copy_into(const tensor_handle& source, tensor_handle destination) {
  // The destination is not checked here: `tensor_impl::copy_to` reports a null one itself.
  checked(source).copy_to(destination.implementation());
}

bool tensor_handle_is_dense(const tensor_handle& tensor) { return tensor_is_dense(checked(tensor)); }

}  // namespace inferium::core
