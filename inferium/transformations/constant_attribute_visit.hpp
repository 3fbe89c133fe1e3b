#pragma once
// Visiting a constant's attributes: its element type, its shape and its data, the last through an
// adapter over the constant's buffer handle. A visitor that changes type or shape gets a fresh
// buffer of the new size before the data is visited.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "inferium/graph/constant_node.hpp"
#include "inferium/ops/attribute_visitor.hpp"

namespace inferium::transformations {

// Keys under which a constant's attributes are visited.
inline constexpr const char* constant_element_type_key = "element_type";
inline constexpr const char* constant_shape_key = "shape";
inline constexpr const char* constant_value_key = "value";

// Adapter over a constant's data block: readers take its data pointer and byte size. The block
// is replaced only by the constant's own reallocation, so a value stored through it is refused.
class buffer_handle_adapter final : public ops::attribute_adapter {
 public:
  explicit buffer_handle_adapter(const graph::constant_node& constant) : constant_(&constant) {}
  const void* data() const { return constant_->data(); }
  std::uint64_t byte_size() const { return constant_->byte_size(); }
  void set_from_any(const core::any_value& value) override;
  const core::type_info_record& get_type_info() const override;

 private:
  const graph::constant_node* constant_;
};

// Adapter over the texts of a text constant: a header block (the element count and the end
// offset of every text, as little-endian 32-bit values, computed once) and each text's bytes.
class string_buffer_adapter final : public ops::attribute_adapter {
 public:
  string_buffer_adapter(const std::string* texts, std::uint64_t count) : texts_(texts), count_(count) {}
  // A text longer than a 32-bit end offset can carry is a check failure.
  const std::vector<std::uint32_t>& header();
  std::uint64_t text_count() const { return count_; }
  const std::string& text(std::uint64_t i) const { return texts_[i]; }
  void set_from_any(const core::any_value& value) override;
  const core::type_info_record& get_type_info() const override;

 private:
  const std::string* texts_;
  std::uint64_t count_;
  std::vector<std::uint32_t> header_;
  bool header_ready_ = false;
};

// Hands element type, shape and data to the visitor; always true. The data handed over covers the
// constant's own byte size (a zero-length constant shows no bytes).
bool constant_visit_attributes(graph::constant_node& constant, ops::attribute_visitor& visitor);

}  // namespace inferium::transformations
