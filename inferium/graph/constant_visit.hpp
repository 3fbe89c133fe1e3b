#pragma once
// Attribute visiting of constants: the element type, the shape and the value, in that order. A
// visitor that sets attributes may change the type or the shape; the constant then gets a new
// buffer of the new size before its value is visited. String values are handed as a block of
// string objects, either the constant's own string buffer or a view over its plain block.

#include <cstdint>
#include <memory>
#include <string>

#include "inferium/core/attribute_visitor.hpp"
#include "inferium/core/export.hpp"
#include "inferium/core/partial_shape.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/string_element_buffer.hpp"
#include "inferium/host/files/aligned_buffer.hpp"

namespace inferium::graph {

// Keys of the three attributes of a constant.
inline constexpr const char* constant_element_type_key = "element_type";
inline constexpr const char* constant_shape_key = "shape";
inline constexpr const char* constant_value_key = "value";

// A block that shows raw memory as string objects without owning it.
class INFERIUM_API string_view_block final : public host::aligned_buffer {
 public:
  // The element count is the byte size divided by the size of one string object.
  string_view_block(void* data, std::uint64_t bytes);
  // Nothing is freed: the memory belongs to the block that is viewed.
  ~string_view_block() override { forget_memory(); }

  std::uint64_t element_count() const { return count_; }
  std::string* strings() { return static_cast<std::string*>(data()); }

 private:
  std::uint64_t count_;
};

// Adapters of a constant's value: the buffer handle itself, a string buffer handle and a string
// view handle. A visitor reads or writes the data through the handle, or replaces the handle.
template <typename Handle>
class INFERIUM_API handle_attribute_adapter final : public core::typed_attribute_adapter<Handle> {
 public:
  explicit handle_attribute_adapter(Handle& handle) : handle_(&handle) {}
  const Handle& get() override { return *handle_; }
  void set(const Handle& handle) override { *handle_ = handle; }
  const core::type_info_record& get_type_info() const override;

 private:
  Handle* handle_;
};

using buffer_handle_adapter = handle_attribute_adapter<std::shared_ptr<host::aligned_buffer>>;
using string_buffer_adapter = handle_attribute_adapter<std::shared_ptr<string_element_buffer>>;
using string_view_adapter = handle_attribute_adapter<std::shared_ptr<string_view_block>>;

extern template class handle_attribute_adapter<std::shared_ptr<host::aligned_buffer>>;
extern template class handle_attribute_adapter<std::shared_ptr<string_element_buffer>>;
extern template class handle_attribute_adapter<std::shared_ptr<string_view_block>>;

// Each visits one attribute: open a scope under the key, hand the adapter under the visitor's
// qualified name, close the scope.
INFERIUM_API void visit_shape_attribute(core::attribute_visitor& visitor, const std::string& key,
                                        core::static_shape& shape);
INFERIUM_API void visit_string_buffer_attribute(core::attribute_visitor& visitor, const std::string& key,
                                                std::shared_ptr<string_element_buffer>& handle);
INFERIUM_API void visit_string_view_attribute(core::attribute_visitor& visitor, const std::string& key,
                                              std::shared_ptr<string_view_block>& handle);

// The constant's visit; always true.
INFERIUM_API bool constant_visit_attributes(graph::constant_node& constant, core::attribute_visitor& visitor);

// The texts behind a string-buffer or string-view adapter: first text and count; null and 0 for
// an adapter of another kind or one that holds no block.
struct INFERIUM_API adapter_texts {
  std::string* texts = nullptr;
  std::uint64_t count = 0;
};
INFERIUM_API adapter_texts texts_of_string_adapter(core::attribute_adapter& adapter);

}  // namespace inferium::graph
