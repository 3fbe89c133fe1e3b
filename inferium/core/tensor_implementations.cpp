/*
 * Implements the tensor kinds behind the handles: owning tensors, row-major views and strided
 * views, plus the base bodies for external tensors. A view keeps its current shape, the shape its
 * data was made for (`capacity_`) and byte strides that are computed on demand; an owning tensor
 * adds the allocator that must take its block back. Reshaping is measured against `capacity_`, so
 * a tensor can shrink and grow back in the same memory. `copy_to` reshapes the destination first,
 * then hands over to an external tensor, copies one block, or walks the strides.
 */
#include "inferium/core/tensor_implementations.hpp"

#include <cstring>
#include <new>
#include <sstream>
#include <string>

#include "inferium/core/errors.hpp"
#include "inferium/core/memory_errors.hpp"
#include "inferium/core/value_text.hpp"
#include "inferium/core/element_storage.hpp"

namespace inferium::core {

namespace {

constexpr const char* size_overflow_message = "Tensor size overflows 64 bits";
constexpr const char* sub_byte_strides_message = "Strides are not defined for element type ";
constexpr const char* data_type_first_text = "Tensor data of type ";
constexpr const char* data_type_second_text = " cannot be accessed as ";
constexpr const char* view_grow_message = "A view cannot grow beyond its data, new shape ";
constexpr const char* no_allocator_message = "An owning tensor needs an allocator";
constexpr const char* allocation_failed_message = "the allocator returned no memory";
constexpr const char* stride_first_text = "Stride below or not a multiple of the element stride: expected ";
constexpr const char* stride_second_text = ", got ";
constexpr const char* overlap_first_text = "Strides ";
constexpr const char* overlap_second_text = " make the dimensions of shape ";
constexpr const char* overlap_third_text = " overlap";
constexpr const char* strided_rank_first_text = "Strided view keeps its rank; new shape ";
constexpr const char* strided_rank_second_text = " has another";
constexpr const char* strided_grow_first_text = "Strided view cannot grow: new shape ";
constexpr const char* strided_grow_second_text = " exceeds axis ";
constexpr const char* strided_grow_third_text = " of its data";
constexpr const char* no_destination_message = "Copy destination has no implementation";
constexpr const char* external_source_message = "An external tensor cannot be the source of this copy";
constexpr const char* copy_type_first_text = "Copy between element types ";
constexpr const char* copy_type_second_text = " and ";
constexpr const char* copy_type_third_text = " is not supported";

// Text tensors are arrays of std::string that are also reached by byte offsets, so the object size
// has to match the element width. A standard library with another string size stops the build
// here.
static_assert(sizeof(std::string) == 32, "text elements occupy 256 bits");

std::uint64_t mul_checked(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r = 0;
  if (__builtin_mul_overflow(a, b, &r)) INFERIUM_THROW(size_overflow_message);
  return r;
}

std::string shape_text(const static_shape& shape) {
  std::ostringstream out;
  shape_print(out, shape);
  return out.str();
}

std::string list_text(const std::vector<std::uint64_t>& values) {
  std::ostringstream out;
  print_uint64_list(out, values);
  return out.str();
}

bool is_text(element_type t) { return t == element_type_string; }
bool is_sub_byte(element_type t) { return element_type_bit_width(t) < 8; }

// The allocator returns raw memory, and assigning to a std::string that was never constructed is
// undefined behaviour, so empty strings are built in place first.
void construct_texts(void* data, std::uint64_t count) {
  auto* texts = static_cast<std::string*>(data);
  for (std::uint64_t i = 0; i < count; ++i) new (texts + i) std::string();
}

// Ends the lifetime of the strings but leaves their block allocated; the caller hands it back
// afterwards.
void destroy_texts(void* data, std::uint64_t count) {
  auto* texts = static_cast<std::string*>(data);
  for (std::uint64_t i = 0; i < count; ++i) texts[i].~basic_string();
}

void check_element_type(element_type type) {
  INFERIUM_CHECK(type.id() != element_code::undefined && element_type_is_static(type));
}

// Allocates (and for texts initialises) the data of an owning tensor before its view part exists,
// so that a bad type or size fails before anything is allocated.
void* allocate_tensor_data(element_type type, const static_shape& shape, const allocator_handle& allocator) {
  // The checks and the overflow-tested size come before the allocator call, so an error in any of
  // them leaves no block behind.
  INFERIUM_CHECK(handle_is_set(allocator), no_allocator_message);
  check_element_type(type);
  const std::uint64_t count = shape_element_count_checked(shape);
  const std::uint64_t bytes = core::element_storage_bytes(type, count);
  // Memory that cannot be had is the engine's out-of-memory error, whether the allocator throws
  // (the default one's operator new) or gives no block.
  void* data = nullptr;
  try {
    data = allocator_allocate(allocator, bytes, tensor_data_alignment);
  } catch (const std::bad_alloc&) {
    INFERIUM_OUT_OF_MEMORY(bytes, " for a tensor");
  }
  // A null block is accepted when zero bytes were asked for, as for a shape with a zero length.
  if (data == nullptr && bytes != 0)
    INFERIUM_OUT_OF_MEMORY(bytes, " for a tensor: ", allocation_failed_message);
  if (is_text(type)) construct_texts(data, count);
  return data;
}

// Strings are copied by assignment, so the target must already hold constructed ones; 64 bytes of
// text are two assignments. Other types use memmove because two views may lie over the same caller
// memory. The early return keeps null pointers of empty tensors away from memmove.
void copy_run(const char* from, char* to, std::uint64_t bytes, bool text) {
  if (bytes == 0) return;
  if (text) {
    const auto* f = reinterpret_cast<const std::string*>(from);
    auto* t = reinterpret_cast<std::string*>(to);
    for (std::uint64_t i = 0; i < bytes / sizeof(std::string); ++i) t[i] = f[i];
  } else {
    std::memmove(to, from, bytes);
  }
}

}  // namespace

std::uint64_t shape_element_count_checked(const static_shape& shape) {
  std::uint64_t count = 1;
  for (std::uint64_t length : shape) count = mul_checked(count, length);
  return count;
}

// Works from the last axis back. Shape {2,3,4} with 4-byte elements starts with 4, then 4*4 = 16,
// then 3*16 = 48, giving {48,16,4}. The outermost length is not used, and a scalar gets an empty
// list.
std::vector<std::uint64_t> tensor_default_strides(const static_shape& shape, element_type type) {
  std::vector<std::uint64_t> strides(shape.size());
  if (shape.empty()) return strides;
  strides.back() = element_type_byte_size(type);
  for (std::size_t i = shape.size() - 1; i-- > 0;) strides[i] = mul_checked(shape[i + 1], strides[i + 1]);
  return strides;
}

bool tensor_is_dense(const tensor_impl& tensor) {
  // Has to come first: asking a view of a sub-byte type for its strides raises an error.
  if (is_sub_byte(tensor.elem_type())) return true;
  // Must precede the comparison, because `compute_strides` gives a zero-length last axis stride 0
  // where `tensor_default_strides` gives the element size.
  if (tensor.element_count() == 0) return true;
  return tensor.strides() == tensor_default_strides(tensor.shape(), tensor.elem_type());
}

// --- shared bodies of the interface ------------------------------------------------------------

std::uint64_t tensor_impl::element_count() const { return shape_element_count_checked(shape()); }

std::uint64_t tensor_impl::byte_size() const {
  return core::element_storage_bytes(elem_type(), element_count());
}

void tensor_impl::copy_to(const std::shared_ptr<tensor_impl>& destination) const {
  INFERIUM_CHECK(destination != nullptr, no_destination_message);
  INFERIUM_CHECK(dynamic_cast<const external_tensor_impl*>(this) == nullptr, external_source_message);
  const element_type type = elem_type();
  INFERIUM_CHECK(type == destination->elem_type(), copy_type_first_text, type, copy_type_second_text,
                 destination->elem_type(), copy_type_third_text);
  // Copying a tensor onto itself ends here, before any reshaping.
  if (destination.get() == this) return;
  // Runs before the data pointers are fetched, since an owning destination that grows replaces its
  // block. A destination that cannot take the shape raises its error here, before any element is
  // copied.
  if (shape() != destination->shape()) destination->set_shape(shape());
  if (auto external = std::dynamic_pointer_cast<external_tensor_impl>(destination)) {
    // `shared_from_this` needs this tensor to be held by a shared_ptr, as the makers below
    // arrange; otherwise it throws std::bad_weak_ptr.
    external->external_copy_from(shared_from_this());
    return;
  }
  const auto* from = static_cast<const char*>(data_pointer(element_type_undefined));
  auto* to = static_cast<char*>(destination->data_pointer(element_type_undefined));
  const bool text = is_text(type);
  const std::uint64_t count = element_count();
  // The walk below copies a run before it tests any length, so a tensor without elements has to
  // leave here.
  if (count == 0) return;
  // Sub-byte types are tested first because they have no strides to compare. Equal strides alone
  // are not enough for a single block copy: two views with the same padding between rows must take
  // the strided path.
  if (is_sub_byte(type) || (strides() == destination->strides() && tensor_is_dense(*this))) {
    copy_run(from, to, byte_size(), text);
    return;
  }
  // Strided copy: trailing dimensions laid out alike in both tensors and row-major form one
  // contiguous run; the leading ones are walked like an odometer, the last fastest.
  const static_shape& lengths = shape();
  const std::vector<std::uint64_t>& source_strides = strides();
  const std::vector<std::uint64_t>& destination_strides = destination->strides();
  const std::vector<std::uint64_t> row_major = tensor_default_strides(lengths, type);
  // Example with 4-byte elements, shape {2,3,4}, source strides {48,16,4} and destination strides
  // {64,16,4}: the last two axes match, so k stops at 1 and a run is 16*3 = 48 bytes. Two runs
  // follow, from offsets 0 and 48 to offsets 0 and 64.
  std::size_t k = lengths.size();
  while (k > 0 && source_strides[k - 1] == destination_strides[k - 1] &&
         source_strides[k - 1] == row_major[k - 1]) {
    --k;
  }
  // With no matching trailing axis a run is a single element.
  const std::uint64_t run = k == lengths.size() ? element_type_byte_size(type) : row_major[k] * lengths[k];
  std::vector<std::uint64_t> index(k, 0);
  for (;;) {
    std::uint64_t source_offset = 0, destination_offset = 0;
    for (std::size_t i = 0; i < k; ++i) {
      source_offset += index[i] * source_strides[i];
      destination_offset += index[i] * destination_strides[i];
    }
    copy_run(from + source_offset, to + destination_offset, run, text);
    // Advances the last walked axis and carries to the left when it reaches its length. The copy
    // is complete when axis 0 wraps round.
    std::size_t axis = k;
    while (axis > 0) {
      --axis;
      if (++index[axis] < lengths[axis]) break;
      index[axis] = 0;
      if (axis == 0) return;
    }
    // With no axis to walk the carry loop does not run, so this return is what ends the outer
    // loop.
    if (k == 0) return;
  }
}

// --- view ---------------------------------------------------------------------------------------

view_tensor::view_tensor(element_type type, const static_shape& shape, void* data)
    : type_(type), shape_(shape), capacity_(shape), data_(data) {
  // Null data is accepted for a shape without elements.
  INFERIUM_CHECK(shape_element_count_checked(shape_) == 0 || data_ != nullptr);
  check_element_type(type_);
}

// Leaves an existing list alone, which is what keeps the strides given to a strided view. To
// recompute, a caller must clear `strides_` first.
void view_tensor::compute_strides() const {
  if (is_sub_byte(type_) || !strides_.empty() || shape_.empty()) return;
  std::vector<std::uint64_t> strides(shape_.size());
  // A zero-length last axis gets stride 0, and the earlier ones follow: shape {2,0} gives {0,0}.
  strides.back() = shape_.back() != 0 ? element_type_byte_size(type_) : 0;
  for (std::size_t i = shape_.size() - 1; i-- > 0;) strides[i] = mul_checked(shape_[i + 1], strides[i + 1]);
  strides_ = std::move(strides);
}

const std::vector<std::uint64_t>& view_tensor::strides() const {
  INFERIUM_CHECK(!is_sub_byte(type_), sub_byte_strides_message, type_);
  // The lazy fill happens in a const method, so call_once keeps concurrent first readers from
  // writing the list together. After a reshape the list is already filled and this call changes
  // nothing.
  std::call_once(strides_once_, [this] { compute_strides(); });
  return strides_;
}

void check_data_access_type(const element_type& held, const element_type& requested) {
  if (requested.code() <= 1) return;  // undefined or dynamic: no check
  // Compares width, being real and being text. Signedness is not compared, so the caller has to
  // know how the integers are meant.
  const bool matches = element_type_bit_width(requested) == element_type_bit_width(held) &&
                       element_type_is_real(requested) == element_type_is_real(held) &&
                       is_text(requested) == is_text(held);
  if (!matches) INFERIUM_THROW(data_type_first_text, held, data_type_second_text, requested);
}

void* view_tensor::data_pointer(const element_type& requested) const {
  check_data_access_type(type_, requested);
  return data_;
}

void view_tensor::set_shape(static_shape shape) {
  // The limit is the element count of `capacity_`, not of the current shape: data made for {2,6}
  // may become {3,4}, shrink to {4} and return to {12}, but {13} is refused.
  INFERIUM_CHECK(shape_element_count_checked(shape) <= shape_element_count_checked(capacity_),
                 view_grow_message, shape_text(shape));
  shape_ = std::move(shape);
  strides_.clear();
  // Called directly because `strides_once_` may already be spent, in which case `strides` would
  // not compute the new list.
  compute_strides();
}

// --- owning -------------------------------------------------------------------------------------

owning_tensor::owning_tensor(element_type type, const static_shape& shape, allocator_handle allocator)
    : owning_tensor(type, shape, allocator, allocate_tensor_data(type, shape, allocator)) {}

// Takes over a block from `allocate_tensor_data`, in which text elements are already constructed,
// and keeps the allocator for returning it.
owning_tensor::owning_tensor(element_type type, const static_shape& shape, allocator_handle allocator,
                             void* data)
    : view_tensor(type, shape, data), allocator_(std::move(allocator)) {}

owning_tensor::~owning_tensor() {
  // Counts by `capacity_`, since the tensor may have shrunk: made as {4,8} and reshaped to {2}, it
  // still has 32 elements to destroy and give back.
  const std::uint64_t count = shape_element_count_checked(capacity_);
  if (is_text(type_) && data_ != nullptr) destroy_texts(data_, count);
  allocator_deallocate(allocator_, data_, core::element_storage_bytes(type_, count), tensor_data_alignment);
}

void owning_tensor::set_shape(static_shape shape) {
  if (shape == shape_) return;
  const std::uint64_t new_count = shape_element_count_checked(shape);
  const std::uint64_t old_count = shape_element_count_checked(capacity_);
  // Memory is replaced only for a larger element count, and the old contents are not carried over.
  // A smaller or equal count keeps the block and its elements.
  if (old_count < new_count) {
    // The new block is made first, so a failed allocation leaves the tensor as it was.
    void* fresh = allocate_tensor_data(type_, shape, allocator_);
    if (is_text(type_) && data_ != nullptr) destroy_texts(data_, old_count);
    allocator_deallocate(allocator_, data_, core::element_storage_bytes(type_, old_count),
                         tensor_data_alignment);
    data_ = fresh;
    // Has to change together with `data_`: the destructor and the next growth compute the size of
    // the block from it.
    capacity_ = shape;
  }
  shape_ = std::move(shape);
  strides_.clear();
  compute_strides();
}

// --- strided view -------------------------------------------------------------------------------

strided_view_tensor::strided_view_tensor(element_type type, const static_shape& shape, void* data,
                                         const std::vector<std::uint64_t>& strides)
    : view_tensor(type, shape, data) {
  INFERIUM_CHECK(!is_sub_byte(type_), sub_byte_strides_message, type_);
  // Fills `strides_` with the row-major values, which are moved out as lower bounds for the
  // caller's strides. The non-empty caller list then also stops `strides` from computing its own.
  compute_strides();
  const std::vector<std::uint64_t> row_major = std::move(strides_);
  strides_ = strides;
  INFERIUM_CHECK(strides_.size() == shape_.size());
  const std::uint64_t element_bytes = element_type_byte_size(type_);
  for (std::size_t i = 0; i < strides_.size(); ++i) {
    // For shape {2,3} with 4-byte elements the bounds are {12,4}: strides {16,4} pass, {8,4} are
    // too small, and {14,4} fail the next check because 14 is not a multiple of 4.
    INFERIUM_CHECK(strides_[i] >= row_major[i], stride_first_text, row_major[i], stride_second_text,
                   strides_[i]);
    INFERIUM_CHECK(strides_[i] % element_bytes == 0, stride_first_text, row_major[i], stride_second_text,
                   strides_[i]);
    // The bounds alone do not rule out overlap. With shape {2,3} and strides {16,8} both bounds
    // hold, yet a row spans 3*8 = 24 bytes while the next one starts at 16, so the strides are
    // refused.
    if (i > 0) {
      std::uint64_t span = 0;
      const bool overflows = __builtin_mul_overflow(shape_[i], strides_[i], &span);
      INFERIUM_CHECK(!overflows && strides_[i - 1] >= span, overlap_first_text, list_text(strides_),
                     overlap_second_text, shape_text(shape_), overlap_third_text);
    }
  }
}

void strided_view_tensor::set_shape(static_shape shape) {
  // The strides stay as given, so the limit is per axis and not by element count. With shape {2,3}
  // and strides {16,4} the data ends at byte 28; {3,2} has as many elements, but its third row
  // would start at byte 32.
  INFERIUM_CHECK(shape.size() == capacity_.size(), strided_rank_first_text, shape_text(shape),
                 strided_rank_second_text);
  for (std::size_t i = 0; i < shape.size(); ++i) {
    INFERIUM_CHECK(shape[i] <= capacity_[i], strided_grow_first_text, shape_text(shape),
                   strided_grow_second_text, i, strided_grow_third_text);
  }
  shape_ = std::move(shape);
}

// --- external -----------------------------------------------------------------------------------

void external_tensor_impl::copy_region_from(const std::shared_ptr<tensor_impl>&, std::uint64_t, std::uint64_t,
                                            const static_shape&) {
  // The base class has no way to reach external memory, so this body and the two after it just
  // report the operation as not provided.
  INFERIUM_NOT_PROVIDED();
}

void external_tensor_impl::copy_region_to(const std::shared_ptr<tensor_impl>&, std::uint64_t, std::uint64_t,
                                          const static_shape&) {
  INFERIUM_NOT_PROVIDED();
}

void external_tensor_impl::synchronize() { INFERIUM_NOT_PROVIDED(); }

// --- makers -------------------------------------------------------------------------------------

std::shared_ptr<owning_tensor> make_owning_tensor(element_type type, const static_shape& shape,
                                                  const allocator_handle& allocator) {
  return std::make_shared<owning_tensor>(type, shape, allocator);
}

std::shared_ptr<tensor_impl> make_view_tensor(element_type type, const static_shape& shape, void* data,
                                              const std::vector<std::uint64_t>& strides) {
  // Empty strides select the plain view, which may change rank when reshaped; a strided view may
  // not. A scalar also comes this way, as its stride list is empty.
  if (strides.empty()) return std::make_shared<view_tensor>(type, shape, data);
  return std::make_shared<strided_view_tensor>(type, shape, data, strides);
}

std::shared_ptr<external_tensor_impl> cast_to_external_tensor(const std::shared_ptr<tensor_impl>& tensor) {
  // Gives null for a null tensor or one that is not external; otherwise the result shares
  // ownership with the argument.
  return std::dynamic_pointer_cast<external_tensor_impl>(tensor);
}

}  // namespace inferium::core
