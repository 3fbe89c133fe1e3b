/*
 * Keeps the element type, shape, known values and names of one output consistent with each other.
 * Shape changes only mark the cached lengths stale, and the next static shape request rebuilds
 * them under the spin flag. Bounds and symbols are checked against the current shape when they are
 * set, so type and shape must be in place first. The representative name is a pointer into the
 * descriptor's own name set and is maintained by every method here that changes that set.
 */
#include "inferium/graph/tensor_descriptor.hpp"

#include "inferium/core/errors.hpp"
#include "inferium/graph/value_markers.hpp"

namespace inferium::graph {

namespace {
constexpr const char* bound_is_set = "the bound tensor is set";
constexpr const char* bound_shape_matches = "the bound tensor has the output's shape";
constexpr const char* bound_type_matches = "the bound tensor has the output's element type";
constexpr const char* symbols_need_static_shape = "value symbols need a static shape";
constexpr const char* symbols_count_mismatch = "one value symbol per element";
constexpr const char* byte_size_overflow_message = "the byte size of the output does not fit in 64 bits";
constexpr const char* no_tensor_name_message = "the output has no tensor name";
}  // namespace

tensor_descriptor::tensor_descriptor(core::element_type type, const core::partial_shape& shape,
                                     const node_base* /*owner*/)
    : element_type_(type), partial_shape_(shape) {}

tensor_descriptor::tensor_descriptor(core::element_type type, const core::partial_shape& shape,
                                     const node_base* owner, const tensor_name_set& names)
    : tensor_descriptor(type, shape, owner) {
  set_names(names);
}

const core::static_shape& tensor_descriptor::static_shape() {
  spin_flag_guard guard(shape_flag_);
  if (shape_dirty_) {
    // The dirty mark is cleared only after the conversion succeeds, so a shape that is not static
    // raises the error again on the next request.
    cached_shape_ = core::partial_shape_to_lengths(partial_shape_);
    shape_dirty_ = false;
  }
  return cached_shape_;
}

void tensor_descriptor::set_type_and_shape(core::element_type type, const core::partial_shape& shape) {
  element_type_ = type;
  spin_flag_guard guard(shape_flag_);
  partial_shape_ = shape;
  shape_dirty_ = true;
}

namespace {
// Both setters check before they store, so a rejected tensor leaves the previous bound in place.
void check_bound(const tensor_descriptor& d, const core::tensor_handle& tensor) {
  INFERIUM_CHECK(core::handle_is_set(tensor), bound_is_set);
  const core::partial_shape shape = core::partial_shape_from_static_shape(core::tensor_handle_shape(tensor));
  INFERIUM_CHECK(core::partial_shape_same_kind(shape, d.partial_shape()), bound_shape_matches);
  INFERIUM_CHECK(core::tensor_handle_element_type(tensor) == d.element_type(), bound_type_matches);
}
}  // namespace

void tensor_descriptor::set_value_tensor_1(const core::tensor_handle& tensor) {
  check_bound(*this, tensor);
  lower_value_ = tensor;
}

void tensor_descriptor::set_value_tensor_2(const core::tensor_handle& tensor) {
  check_bound(*this, tensor);
  upper_value_ = tensor;
}

bool tensor_descriptor::bounds_share_data() const {
  if (!core::handle_is_set(lower_value_) || !core::handle_is_set(upper_value_)) return false;
  // Compares block addresses, not contents: equal values held in two separate blocks do not count
  // as exact.
  return core::tensor_handle_data(lower_value_) == core::tensor_handle_data(upper_value_);
}

void tensor_descriptor::set_value_symbols(const std::vector<core::symbol_ref>& symbols) {
  if (symbols.empty()) {
    value_symbols_.clear();
    return;
  }
  INFERIUM_CHECK(core::partial_shape_is_static(partial_shape_), symbols_need_static_shape);
  // Starting at 1 makes a shape without dimensions need one symbol; a shape of 2 by 3 needs six.
  std::uint64_t count = 1;
  bool overflow = false;
  for (const core::dimension& d : core::partial_shape_dimensions(partial_shape_)) {
    overflow |= __builtin_mul_overflow(count, static_cast<std::uint64_t>(core::dimension_length(d)), &count);
  }
  INFERIUM_CHECK(!overflow && symbols.size() == count, symbols_count_mismatch);
  value_symbols_ = symbols;
}

void tensor_descriptor::invalidate_values() {
  if (graph::descriptor_preserves_values(*this)) return;
  upper_value_.release();
  lower_value_.release();
  value_symbols_.clear();
}

std::uint64_t tensor_descriptor::byte_size() {
  std::uint64_t n = 1;
  bool overflow = false;
  for (std::uint64_t length : static_shape()) overflow |= __builtin_mul_overflow(n, length, &n);
  const std::uint64_t width = core::element_type_bit_width(element_type_);
  std::uint64_t bytes = 0;
  if (width >= 8) {
    overflow |= __builtin_mul_overflow(n, core::element_type_byte_size(element_type_), &bytes);
  } else {
    // Rounds the packed bits up to whole bytes: three 4-bit elements take 12 bits, and (12 + 7) /
    // 8 gives 2 bytes.
    std::uint64_t bits = 0;
    overflow |= __builtin_mul_overflow(n, width, &bits) || __builtin_add_overflow(bits, 7, &bits);
    bytes = bits / 8;
  }
  if (overflow) INFERIUM_THROW(byte_size_overflow_message);
  return bytes;
}

const std::string& tensor_descriptor::any_name() const {
  if (representative_ == nullptr) INFERIUM_THROW(no_tensor_name_message);
  return *representative_;
}

void tensor_descriptor::set_names(const tensor_name_set& names) {
  names_ = names;
  // The old pointer referred to an element of the replaced set, so the smallest name is searched
  // afresh; an empty set leaves it null.
  representative_ = nullptr;
  for (const std::string& name : names_) {
    if (representative_ == nullptr || name < *representative_) representative_ = &name;
  }
}

void tensor_descriptor::add_names(const tensor_name_set& names) {
  for (const std::string& name : names) {
    // Points at the element in the own set, not at the argument's string, which may go away.
    // Growing an unordered set keeps element addresses valid, so earlier pointers survive the
    // insertion.
    const std::string& held = *names_.insert(name).first;
    if (representative_ == nullptr || held < *representative_) representative_ = &held;
  }
}

void tensor_descriptor::assign(const tensor_descriptor& other) {
  {
    spin_flag_guard guard(shape_flag_);
    // Assigning a descriptor to itself copies nothing but still marks the cached lengths stale.
    if (&other != this) partial_shape_ = other.partial_shape_;
    shape_dirty_ = true;
  }
  if (&other != this) {
    // Goes through the setter so that the representative points into this set rather than the
    // other descriptor's.
    set_names(other.names_);
    element_type_ = other.element_type_;
    lower_value_ = other.lower_value_;
    upper_value_ = other.upper_value_;
    value_symbols_ = other.value_symbols_;
    attributes_ = other.attributes_;
  }
}

}  // namespace inferium::graph
