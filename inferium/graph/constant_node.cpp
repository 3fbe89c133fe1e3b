/*
 * Builds constants, lends out their data and compares their elements. A constructor with arguments
 * gets its block in one of three ways: fresh from allocate_buffer, shared with another constant,
 * or shown in place from a tensor through tensor_backed_buffer; it then runs validation. Type,
 * shape, strides and buffer together describe one block, so after a change of type or shape
 * allocate_buffer must run before the data is used. Evaluation wraps the block as a tensor and
 * copies it to the output. The all-equal answer is cached in two atomics, which constants sharing
 * another constant's buffer take over.
 */
#include "inferium/graph/constant_node.hpp"

#include <cstring>
#include <new>
#include <string>

#include "inferium/core/memory_errors.hpp"
#include "inferium/core/tensor_implementations.hpp"
#include "inferium/graph/op_type_info.hpp"
#include "inferium/core/element_storage.hpp"
#include "inferium/graph/string_element_buffer.hpp"

namespace inferium::graph {

namespace {

constexpr const char* copy_count_first_text = "A constant of ";
constexpr const char* copy_count_second_text = " elements cannot share the data of one of ";
constexpr const char* typed_access_message = "The constant's data is accessed with another element type";
constexpr const char* no_data_message = "The constant has elements but no data";
constexpr const char* allocation_purpose_text = " for a constant";
// 2^47 bytes, or 128 TiB. The test in allocate_buffer is "greater than", so a request of exactly
// this size still goes to the allocator.
constexpr std::uint64_t max_constant_bytes = std::uint64_t{1} << 47;
constexpr const char* output_type_first_text = "A constant of type ";
constexpr const char* output_type_second_text = " cannot be written to a tensor of type ";

bool is_string(core::element_type t) { return t == core::element_type_string; }

// Compares words of W's size with the first one and stops at the first difference. The first word
// is read without looking at `count`, so the caller must pass at least 1. Words are compared as
// bits: 0.0 and -0.0 differ, while two NaNs with the same bits are equal.
template <typename W>
bool all_words_equal(const void* data, std::uint64_t count) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  W first;
  std::memcpy(&first, bytes, sizeof(W));
  for (std::uint64_t i = 1; i < count; ++i) {
    W next;
    std::memcpy(&next, bytes + i * sizeof(W), sizeof(W));
    if (next != first) return false;
  }
  return true;
}

}  // namespace

// Buffers.

tensor_backed_buffer::tensor_backed_buffer(const core::tensor_handle& tensor) : tensor_(tensor) {
  show_memory(core::tensor_handle_data(tensor), core::tensor_handle_byte_size(tensor));
}

// The base destructor runs after this body, so the pointer must be forgotten here: the memory
// belongs to the tensor, and the base must not free it.
tensor_backed_buffer::~tensor_backed_buffer() {
  forget_memory();
  tensor_.release();
}

// Construction.

const core::type_info_record& constant_node::type_info() {
  // The language runs this initializer once, even when several threads arrive together. The hash
  // is requested inside it, so that work is finished before any caller gets the record.
  static const core::type_info_record record = [] {
    core::type_info_record r("constant", graph_class_version, &common_op_type_info());
    r.get_hash();
    return r;
  }();
  return record;
}

constant_node::constant_node() = default;

constant_node::constant_node(bool zero_fill, core::element_type type, const core::static_shape& shape)
    : node_base(output_port_list{}, 1), element_type_(type), shape_(shape) {
  allocate_buffer(zero_fill);
  run_validation();
}

constant_node::constant_node(core::element_type type, const core::static_shape& shape)
    : constant_node(true, type, shape) {}

// The buffer is not zeroed first because the values overwrite it. Strings are assigned one by one,
// since each object owns its text and a byte copy would leave two owners of the same memory.
constant_node::constant_node(core::element_type type, const core::static_shape& shape, const void* values)
    : constant_node(false, type, shape) {
  const std::uint64_t n = element_count();
  if (is_string(type)) {
    const auto* from = static_cast<const std::string*>(values);
    std::string* to = static_cast<std::string*>(data());
    for (std::uint64_t i = 0; i < n; ++i) to[i] = from[i];
  } else {
    const std::uint64_t bytes = core::element_storage_bytes(type, n);
    // memcpy must not be given a null pointer even for zero bytes; with this test `values` may be
    // null for an empty constant.
    if (bytes != 0) std::memcpy(data(), values, bytes);
  }
}

// A 2x6 constant can be viewed as 3x4, since both have 12 elements, but not as 2x5. The cached
// all-equal answer is taken over because it depends on the elements and not on the shape. A write
// through either constant shows in both.
constant_node::constant_node(const constant_node& other, const core::static_shape& shape)
    : node_base(output_port_list{}, 1),
      element_type_(other.element_type_),
      shape_(shape),
      data_buffer_(other.data_buffer_),
      all_values_equal_(other.all_values_equal_.load()),
      all_values_equal_known_(other.all_values_equal_known_.load()) {
  compute_strides();
  const std::uint64_t new_count = element_count();
  const std::uint64_t old_count = other.element_count();
  INFERIUM_CHECK(new_count == old_count, copy_count_first_text, new_count, copy_count_second_text, old_count);
  run_validation();
}

constant_node::constant_node(const core::tensor_handle& tensor)
    : node_base(output_port_list{}, 1),
      element_type_(core::tensor_handle_element_type(tensor)),
      shape_(core::tensor_handle_shape(tensor)) {
  // Elements narrower than a byte have no byte stride, so strides_ stays empty for them, the same
  // convention that compute_strides follows.
  if (core::element_type_bit_width(element_type_) >= 8) strides_ = core::tensor_handle_strides(tensor);
  data_buffer_ = std::make_shared<tensor_backed_buffer>(tensor);
  run_validation();
}

// The strides are copied and not recomputed, so the clone of a constant over a strided tensor
// keeps that tensor's layout.
constant_node::constant_node(clone_tag, const constant_node& other)
    : node_base(output_port_list{}, 1),
      element_type_(other.element_type_),
      shape_(other.shape_),
      strides_(other.strides_),
      data_buffer_(other.data_buffer_),
      all_values_equal_(other.all_values_equal_.load()),
      all_values_equal_known_(other.all_values_equal_known_.load()),
      allocate_on_visit_(other.allocate_on_visit_) {
  run_validation();
}

constant_node::~constant_node() = default;

std::shared_ptr<constant_node> constant_node_default_factory() { return std::make_shared<constant_node>(); }

// Leaves the strides empty for scalars and for elements narrower than a byte. The old ones are
// cleared first, so a change to such a type or shape leaves no stale strides behind.
void constant_node::compute_strides() {
  strides_.clear();
  if (shape_.empty() || core::element_type_bit_width(element_type_) < 8) return;
  strides_ = core::tensor_default_strides(shape_, element_type_);
}

void constant_node::allocate_buffer(bool zero_fill) {
  compute_strides();
  const std::uint64_t n = element_count();
  // Undefined and dynamic elements have no storage size; such a constant gets the 1-byte block of
  // an empty one until its type is set.
  const bool sized = element_type_.code() > 1;
  const std::uint64_t bytes = sized ? core::element_storage_bytes(element_type_, n) : 0;
  // No block beyond the user address space can be had; refusing it here gives the same error on
  // every allocator (some abort instead of failing).
  if (bytes > max_constant_bytes) INFERIUM_OUT_OF_MEMORY(bytes, allocation_purpose_text);
  try {
    // The string buffer returns before the fill below: writing zero bytes over its string objects
    // would destroy their state. `zero_fill` therefore has no effect on strings.
    if (is_string(element_type_)) {
      data_buffer_ = std::make_shared<graph::string_element_buffer>(n, bytes, constant_data_alignment, true);
      return;
    }
    data_buffer_ = std::make_shared<host::aligned_buffer>(bytes, constant_data_alignment);
  } catch (const std::bad_alloc&) {
    INFERIUM_OUT_OF_MEMORY(bytes, allocation_purpose_text);
  }
  // Zeroing covers the whole block, unused tail bits included. Without it just the tail is
  // cleared, and the element bytes stay unset until the caller writes them.
  if (zero_fill) {
    std::memset(data_buffer_->data(), 0, data_buffer_->size());
  } else {
    clear_tail_bits(data_buffer_->data());
    // Bytes past the elements (the one byte that an empty constant's block still has) are never
    // written by a fill; they are cleared so that no unset byte can reach a file or a hash.
    if (data_buffer_->size() > bytes)
      std::memset(static_cast<std::uint8_t*>(data_buffer_->data()) + bytes, 0, data_buffer_->size() - bytes);
  }
}

// Node operations.

void constant_node::validate_node() {
  set_output_type(0, element_type_, core::partial_shape_from_static_shape(shape_));
}

// The clone shares the buffer, so cloning costs no copy of the data, whatever its size.
node_ptr constant_node::clone_on_inputs(const output_port_list& inputs) const {
  check_input_count(inputs);
  return std::make_shared<constant_node>(clone_tag{}, *this);
}

// Fills outputs[0], creating it when the list is empty. An existing tensor must already have the
// constant's element type, but its shape is replaced.
bool constant_node::evaluate_on_host(tensor_list& outputs, const tensor_list& /*inputs*/) const {
  check_has_data();
  if (outputs.empty()) {
    outputs.push_back(core::tensor_handle_allocate(element_type_, shape_, core::make_default_allocator()));
  } else {
    // The copy below is sized by the constant; a tensor of another type would be read past the
    // constant's data or filled with a wrong layout.
    const core::element_type target = core::tensor_handle_element_type(outputs[0]);
    if (!(target == element_type_))
      INFERIUM_THROW(output_type_first_text, element_type_, output_type_second_text, target);
    core::tensor_handle_set_shape(outputs[0], shape_);
  }
  // An empty constant may have no buffer, and as_tensor would then give an empty handle; returning
  // here keeps that handle out of the copy.
  if (element_count() == 0) return true;
  // The copy follows both sides' strides, so a constant over a strided tensor is copied right.
  core::tensor_handle_copy_into(as_tensor(), outputs[0]);
  return true;
}

// The values are known exactly, so the lower and the upper bound are both the constant itself.
bool constant_node::compute_lower_values(tensor_list& outputs) const { return evaluate_on_host(outputs, {}); }

bool constant_node::compute_upper_values(tensor_list& outputs) const { return evaluate_on_host(outputs, {}); }

// Accessors.

std::uint64_t constant_node::element_count() const { return core::shape_element_count_checked(shape_); }

void* constant_node::data() const { return data_buffer_ ? data_buffer_->data() : nullptr; }

// The check uses the type of the node's output, not element_type_. After set_element_type the node
// has to be validated again before typed access with the new type passes.
void constant_node::check_typed_access(core::element_type type) const {
  INFERIUM_CHECK(single_output_element_type() == type, typed_access_message);
}

// A default-constructed constant fails here: its scalar shape counts one element, but it has no
// buffer yet.
void constant_node::check_has_data() const {
  const bool has_data = data() != nullptr || element_count() == 0;
  INFERIUM_CHECK(has_data, no_data_message);
}

std::uint64_t constant_node::byte_size() const {
  // An empty constant's block still holds one byte, so the lengths are tested before the buffer
  // size is reported.
  for (std::uint64_t length : shape_) {
    if (length == 0) return 0;
  }
  return data_buffer_ ? data_buffer_->size() : 0;
}

core::tensor_handle constant_node::as_tensor() const {
  if (data() == nullptr) return core::tensor_handle();
  return core::tensor_handle_wrap_memory(element_type_, shape_, data(), strides_);
}

// `data` may be another block than the constant's own, but it must hold at least the storage bytes
// of this type and shape, because the last one to three of them are changed in place.
void constant_node::clear_tail_bits(void* data) const {
  if (data == nullptr || !data_buffer_ || data_buffer_->size() == 0) return;
  const std::uint64_t n = element_count();
  const std::uint64_t bytes = core::element_storage_bytes(element_type_, n);
  // The type and shape can be changed before a new buffer is allocated; the size test skips the
  // clearing when they need more bytes than the current buffer has.
  if (bytes == 0 || bytes > data_buffer_->size()) return;
  auto* block = static_cast<std::uint8_t*>(data);
  const std::int32_t code = element_type_.code();
  switch (static_cast<core::element_code>(code)) {
    case core::element_code::u1:
    case core::element_code::u2: {
      const std::uint64_t width = core::element_type_bit_width(element_type_);
      const std::uint64_t r = n % (8 / width);
      // The first element sits in the highest bits. Ten u1 elements leave r = 2 in the last byte:
      // 0xFF >> 2 is 0x3F, and its inverse 0xC0 keeps the top two bits.
      if (r != 0) block[bytes - 1] &= static_cast<std::uint8_t>(~(0xFFu >> (r * width)));
      break;
    }
    case core::element_code::i4:
    case core::element_code::u4:
    case core::element_code::nf4:
    case core::element_code::f4e2m1:
      // Here the first element of a byte is the low half, so an odd count keeps the low four bits.
      if (n % 2 != 0) block[bytes - 1] &= 0x0F;
      break;
    case core::element_code::u3:
    case core::element_code::u6: {
      const std::uint64_t per_group = 24 / core::element_type_bit_width(element_type_);
      const std::uint64_t r = n % per_group;
      if (r != 0) {
        // A three-byte group holds the low bits of its elements in a 16-bit word, high byte first,
        // and their remaining high bits in the third byte. Ten u3 elements leave r = 2 of 8: the
        // word mask is 0xF000 (two bits each) and the third byte's mask is 0xC0 (one bit each).
        const auto word_mask = static_cast<std::uint16_t>(~(0xFFFFu >> ((16 / per_group) * r)));
        block[bytes - 3] &= static_cast<std::uint8_t>(word_mask >> 8);
        block[bytes - 2] &= static_cast<std::uint8_t>(word_mask & 0xFF);
        block[bytes - 1] &= static_cast<std::uint8_t>(~(0xFFu >> ((8 / per_group) * r)));
      }
      break;
    }
    default:
      break;
  }
}

bool constant_node::all_elements_identical() const {
  if (all_values_equal_known_.load()) return all_values_equal_.load() != 0;
  const std::uint64_t n = element_count();
  bool result = false;
  const std::int32_t code = element_type_.code();
  // This list and the switch below must agree: a listed code without its own case falls to the
  // default, which reads the data as std::string objects. Types not listed, such as i4, answer
  // false even when their elements are equal.
  const bool supported = code == 2 || (code >= 3 && code <= 6) || (code >= 8 && code <= 11) ||
                         (code >= 17 && code <= 20) || code == 24;
  if (supported && n == 0) {
    result = true;
  } else if (supported) {
    INFERIUM_CHECK(data() != nullptr);
    switch (static_cast<core::element_code>(code)) {
      case core::element_code::boolean:
      case core::element_code::i8:
      case core::element_code::u8:
        result = all_words_equal<std::uint8_t>(data(), n);
        break;
      case core::element_code::bf16:
      case core::element_code::f16:
      case core::element_code::i16:
      case core::element_code::u16:
        result = all_words_equal<std::uint16_t>(data(), n);
        break;
      case core::element_code::f32:
      case core::element_code::i32:
      case core::element_code::u32:
        result = all_words_equal<std::uint32_t>(data(), n);
        break;
      case core::element_code::f64:
      case core::element_code::i64:
      case core::element_code::u64:
        result = all_words_equal<std::uint64_t>(data(), n);
        break;
      default: {
        const auto* texts = static_cast<const std::string*>(data());
        result = true;
        for (std::uint64_t i = 1; i < n && result; ++i) result = texts[i] == texts[0];
        break;
      }
    }
  }
  // The answer is stored before the flag that announces it, so a thread that sees the flag set
  // also sees the answer.
  all_values_equal_.store(result ? 1 : 0);
  all_values_equal_known_.store(1);
  return result;
}

}  // namespace inferium::graph
