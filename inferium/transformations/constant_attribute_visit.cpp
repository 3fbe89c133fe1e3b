/*
 * Presents a constant to an attribute visitor as type, shape and value, in that order. Type and
 * shape can be written back by the visitor, and a change in either may cause a new buffer before
 * the value is shown. The value goes out through one of two read-only adapters, chosen by whether
 * the buffer holds strings.
 */
#include "inferium/transformations/constant_attribute_visit.hpp"

#include <limits>

#include "inferium/core/attribute_adapters.hpp"
#include "inferium/core/errors.hpp"
#include "inferium/core/text_value_adapter.hpp"
#include "inferium/graph/static_shape_adapter.hpp"
#include "inferium/transformations/string_element_buffer.hpp"

namespace inferium::transformations {

namespace {
constexpr const char* read_only_data_text = "constant data is replaced only by the constant's own allocation";
constexpr const char* text_too_long_text = "texts of a constant must fit 32-bit end offsets, text ";
}  // namespace

void buffer_handle_adapter::set_from_any(const core::any_value& /*value*/) {
  INFERIUM_NOT_PROVIDED(read_only_data_text);
}

const core::type_info_record& buffer_handle_adapter::get_type_info() const {
  return core::adapter_type_info<buffer_handle_adapter>();
}

// Gives the count followed by running end offsets: the texts "ab", "" and "cde" produce {3, 2, 2,
// 5}. An empty text repeats the previous end, and text i starts where text i - 1 ended.
const std::vector<std::uint32_t>& string_buffer_adapter::header() {
  if (header_ready_) return header_;
  // Drops entries left by an earlier call that failed a check partway, since header_ready_ is set
  // only after the last text.
  header_.clear();
  INFERIUM_CHECK(count_ <= std::numeric_limits<std::uint32_t>::max(), text_too_long_text, count_);
  header_.push_back(static_cast<std::uint32_t>(count_));
  std::uint64_t end = 0;
  for (std::uint64_t i = 0; i < count_; ++i) {
    // The sum is kept in 64 bits so that it can pass the 32-bit limit and be caught before the
    // narrowing cast.
    end += texts_[i].size();
    INFERIUM_CHECK(end <= std::numeric_limits<std::uint32_t>::max(), text_too_long_text, i);
    header_.push_back(static_cast<std::uint32_t>(end));
  }
  header_ready_ = true;
  return header_;
}

void string_buffer_adapter::set_from_any(const core::any_value& /*value*/) {
  INFERIUM_NOT_PROVIDED(read_only_data_text);
}

const core::type_info_record& string_buffer_adapter::get_type_info() const {
  return core::adapter_type_info<string_buffer_adapter>();
}

bool constant_visit_attributes(graph::constant_node& constant, ops::attribute_visitor& visitor) {
  // Taken by value before the visitor runs, because the adapters below may alter the constant
  // itself.
  const core::static_shape kept_shape = constant.shape();
  const core::element_type kept_type = constant.element_type();

  std::string type_text = core::element_type_name(kept_type);
  core::text_value_adapter type_adapter(type_text);
  visitor.begin_scope(constant_element_type_key);
  visitor.on_enum_adapter(visitor.qualified_name(), type_adapter);
  visitor.end_scope();
  // The adapter edits only the local text, so a new type has to be parsed and stored here; an
  // unchanged name leaves the constant untouched.
  if (type_text != core::element_type_name(kept_type)) {
    constant.set_element_type(core::element_type(core::element_type_from_name(type_text)));
  }

  graph::shape_attribute_adapter shape_adapter(constant.shape_for_visit());
  visitor.begin_scope(constant_shape_key);
  visitor.on_int64_list_adapter(visitor.qualified_name(), shape_adapter);
  visitor.end_scope();

  const bool changed = constant.shape() != kept_shape || constant.element_type() != kept_type;
  // Waits until both type and shape are settled, so one allocation covers both changes. With
  // allocate_on_visit off, the existing buffer stays.
  if (changed && constant.allocate_on_visit()) {
    constant.allocate_buffer(constant.element_type() == core::element_type_string);
  }

  visitor.begin_scope(constant_value_key);
  // Must follow the allocation, which may have replaced the buffer. A null or non-string buffer
  // gives a null pointer and takes the plain data branch, even for the string type.
  const auto* texts = dynamic_cast<const string_element_buffer*>(constant.buffer().get());
  if (constant.element_type() == core::element_type_string && texts != nullptr) {
    string_buffer_adapter adapter(texts->strings(), texts->element_count());
    visitor.on_other_adapter(visitor.qualified_name(), adapter);
  } else {
    buffer_handle_adapter adapter(constant);
    visitor.on_other_adapter(visitor.qualified_name(), adapter);
  }
  visitor.end_scope();
  return true;
}

}  // namespace inferium::transformations
