/*
 * Walks a constant past an attribute visitor and takes back what the visitor stores. Type and
 * shape go first because they decide whether the buffer is reallocated and which adapter shows the
 * value. The adapters point at variables of the caller, so a visitor writes straight through them;
 * where such a variable is a local copy of the handle, the code after the visit puts a replaced
 * handle back into the constant. texts_of_string_adapter serves the other side: it finds the
 * strings behind either of the two string adapters.
 */
#include "inferium/graph/constant_visit.hpp"

#include <typeinfo>

#include "inferium/core/any_impl.hpp"
#include "inferium/core/element_type.hpp"
#include "inferium/core/text_value_adapter.hpp"
#include "inferium/graph/static_shape_adapter.hpp"

namespace inferium::graph {

// The three lengths pin the keys at compile time: 7 letters, an underscore and 4 letters make 12.
// A key edited to another length stops the build; an edit of equal length is not noticed.
static_assert(std::char_traits<char>::length(constant_element_type_key) == 12);
static_assert(std::char_traits<char>::length(constant_shape_key) == 5);
static_assert(std::char_traits<char>::length(constant_value_key) == 5);

namespace {
constexpr const char* adapter_version = "adapter1";
}

// The division drops an incomplete tail: if a string object takes 32 bytes, 70 bytes give a count
// of 2. The count is fixed here, while the block itself is shown with the full byte size.
string_view_block::string_view_block(void* data, std::uint64_t bytes) : count_(bytes / sizeof(std::string)) {
  show_memory(data, bytes);
}

template <typename Handle>
const core::type_info_record& handle_attribute_adapter<Handle>::get_type_info() const {
  // The record is built from a pointer into this string, so the string is a static declared first:
  // it is constructed before the record and destroyed after it. Each handle type has its own pair.
  static const std::string name = core::type_display_name(typeid(handle_attribute_adapter));
  static const core::type_info_record record(name.c_str(), adapter_version, nullptr);
  return record;
}

// These match the extern declarations in the header. get_type_info is defined only in this file,
// so a further handle type needs a line in both places.
template class handle_attribute_adapter<std::shared_ptr<host::aligned_buffer>>;
template class handle_attribute_adapter<std::shared_ptr<string_element_buffer>>;
template class handle_attribute_adapter<std::shared_ptr<string_view_block>>;

namespace {

void visit_other(core::attribute_visitor& visitor, const std::string& key, core::attribute_adapter& adapter) {
  visitor.begin_scope(key);
  // Asked for between begin_scope and end_scope, so that the name can take in the key just opened.
  const std::string name = visitor.qualified_name();
  visitor.on_other_adapter(name, adapter);
  visitor.end_scope();
}

// The element type as its short name; a name the visitor stores is read back.
void visit_element_type(core::attribute_visitor& visitor, const std::string& key,
                        graph::constant_node& constant) {
  const std::string before = core::element_type_name(constant.element_type());
  std::string text = before;
  core::text_value_adapter adapter(text);
  visitor.begin_scope(key);
  const std::string name = visitor.qualified_name();
  visitor.on_enum_adapter(name, adapter);
  visitor.end_scope();
  // A visitor that only reads leaves the text as it was, and the constant's type is then not set
  // again.
  if (text != before) constant.set_element_type(core::element_type(core::element_type_from_name(text)));
}

}  // namespace

void visit_shape_attribute(core::attribute_visitor& visitor, const std::string& key,
                           core::static_shape& shape) {
  graph::shape_attribute_adapter adapter(shape);
  visitor.begin_scope(key);
  const std::string name = visitor.qualified_name();
  visitor.on_int64_list_adapter(name, adapter);
  visitor.end_scope();
}

void visit_string_buffer_attribute(core::attribute_visitor& visitor, const std::string& key,
                                   std::shared_ptr<string_element_buffer>& handle) {
  string_buffer_adapter adapter(handle);
  visit_other(visitor, key, adapter);
}

void visit_string_view_attribute(core::attribute_visitor& visitor, const std::string& key,
                                 std::shared_ptr<string_view_block>& handle) {
  string_view_adapter adapter(handle);
  visit_other(visitor, key, adapter);
}

bool constant_visit_attributes(graph::constant_node& constant, core::attribute_visitor& visitor) {
  // Copies rather than references, because the two visits below may change the constant in place
  // and the comparison needs the old values.
  const core::static_shape shape_before = constant.shape();
  const core::element_type type_before = constant.element_type();
  visit_element_type(visitor, constant_element_type_key, constant);
  visit_shape_attribute(visitor, constant_shape_key, constant.shape_for_visit());
  // Read after the type visit, so a type the visitor has just stored picks the branch below.
  const bool string_type = constant.element_type() == core::element_type_string;
  const bool changed = constant.shape() != shape_before || constant.element_type() != type_before;
  // A new buffer of the new size before the value is read into it.
  if (constant.allocate_on_visit() && changed) constant.allocate_buffer(string_type);

  // A reference to the constant's own handle: assigning to it below changes the constant.
  std::shared_ptr<host::aligned_buffer>& buffer = constant.buffer_for_visit();
  if (!string_type && constant.byte_size() == 0 && buffer && buffer->size() != 0) {
    // An empty constant still holds the one-byte block that every allocation has, but its value
    // has no bytes: visitors see an empty block, so that byte never reaches a file or a hash. A
    // block that the visitor stores replaces the constant's own.
    std::shared_ptr<host::aligned_buffer> shown = std::make_shared<host::aligned_buffer>();
    const std::shared_ptr<host::aligned_buffer> empty_block = shown;
    buffer_handle_adapter adapter(shown);
    visit_other(visitor, constant_value_key, adapter);
    // Pointers are compared, not contents, so only a replaced handle reaches the constant.
    if (shown != empty_block) buffer = shown;
  } else if (!string_type) {
    buffer_handle_adapter adapter(buffer);
    visit_other(visitor, constant_value_key, adapter);
  } else if (auto strings = std::dynamic_pointer_cast<string_element_buffer>(buffer)) {
    // The cast gave a second handle to the same buffer. A visitor that replaces it changes this
    // local one, hence the assignment back.
    visit_string_buffer_attribute(visitor, constant_value_key, strings);
    buffer = strings;
  } else if (buffer) {
    // Texts kept in a plain block are shown through a view; the constant keeps its block.
    auto view = std::make_shared<string_view_block>(buffer->data(), buffer->size());
    // The view shares no ownership of the block, so it must not be used once that block is gone.
    visit_string_view_attribute(visitor, constant_value_key, view);
  } else {
    // A string constant without a buffer shows a null handle, and stays without one unless the
    // visitor stores a block.
    std::shared_ptr<string_element_buffer> strings_handle;
    visit_string_buffer_attribute(visitor, constant_value_key, strings_handle);
    buffer = strings_handle;
  }
  // Data can be written through a handle without any sign of it here, so this is done after every
  // visit, even one that only read.
  constant.forget_identical_values();
  return true;
}

}  // namespace inferium::graph

namespace inferium::graph {

bool constant_node::visit_attributes(core::attribute_visitor& visitor) {
  return graph::constant_visit_attributes(*this, visitor);
}

// The returned pointer is borrowed from the block behind the adapter and is valid only while that
// block lives.
adapter_texts texts_of_string_adapter(core::attribute_adapter& adapter) {
  adapter_texts found;
  if (auto* strings = dynamic_cast<string_buffer_adapter*>(&adapter)) {
    if (strings->get()) found = {strings->get()->strings(), strings->get()->element_count()};
  } else if (auto* view = dynamic_cast<string_view_adapter*>(&adapter)) {
    if (view->get()) found = {view->get()->strings(), view->get()->element_count()};
  }
  return found;
}

}  // namespace inferium::graph
