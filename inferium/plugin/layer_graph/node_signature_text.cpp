/*
 * Turns a model node into one line of text made of its type name, its port types and shapes, and
 * its attributes. The node hands its attributes to the visitor, whose callbacks turn each value
 * into text and store it under the attribute's name. The text is put together once the visit is
 * over. Nodes that agree in all these parts get the same text, whichever nodes feed them.
 */
#include "inferium/plugin/layer_graph/node_signature_text.hpp"

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <vector>

#include "inferium/core/attribute_adapters.hpp"
#include "inferium/core/errors.hpp"

namespace inferium::transformations {

namespace {

// The float format of the layer cache texts.
constexpr const char* float_format = "%f";

// Formats in two passes: the first call only measures, the second writes. For 0.5 the length is 8,
// the buffer takes 9 characters for the closing zero, and the resize leaves "0.500000". A failed
// measurement gives an empty text.
std::string float_text(double value) {
  const int length = std::snprintf(nullptr, 0, float_format, value);
  if (length <= 0) return std::string();
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  std::snprintf(text.data(), text.size(), float_format, value);
  text.resize(static_cast<std::size_t>(length));
  return text;
}

// Separators stand only between elements, so an empty list gives an empty text. Floats take the
// stream's default format here: 0.5 becomes "0.5" in a list but "0.500000" as a single double.
template <typename T>
std::string list_text(const std::vector<T>& values) {
  std::ostringstream out;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i != 0) out << signature_list_separator;
    out << values[i];
  }
  return out.str();
}

// Null when the adapter holds another type, which lets the caller try one type after another.
template <typename T>
core::typed_attribute_adapter<T>* as_typed(core::attribute_adapter& adapter) {
  return dynamic_cast<core::typed_attribute_adapter<T>*>(&adapter);
}

}  // namespace

void signature_attribute_visitor::on_int64_list_adapter(const std::string& name,
                                                        core::int64_list_attribute_adapter& adapter) {
  add(name, list_text(adapter.get()));
}

void signature_attribute_visitor::on_int64_adapter(const std::string& name,
                                                   core::int64_attribute_adapter& adapter) {
  add(name, std::to_string(adapter.get()));
}

void signature_attribute_visitor::on_enum_adapter(const std::string& name,
                                                  core::text_attribute_adapter& adapter) {
  add(name, adapter.get());
}

// Tries the known value types in turn and stops at the first that fits.
void signature_attribute_visitor::on_other_adapter(const std::string& name,
                                                   core::attribute_adapter& adapter) {
  if (auto* a = as_typed<double>(adapter)) return add(name, float_text(a->get()));
  if (auto* a = as_typed<std::string>(adapter)) return add(name, a->get());
  if (auto* a = as_typed<std::vector<std::int32_t>>(adapter)) return add(name, list_text(a->get()));
  if (auto* a = as_typed<std::vector<float>>(adapter)) return add(name, list_text(a->get()));
  if (auto* a = as_typed<std::vector<std::string>>(adapter)) return add(name, list_text(a->get()));
  if (auto* a = as_typed<std::vector<std::int64_t>>(adapter)) return add(name, list_text(a->get()));
  if (auto* a = as_typed<std::vector<std::uint64_t>>(adapter)) return add(name, list_text(a->get()));
  if (auto* a = as_typed<std::int64_t>(adapter)) return add(name, std::to_string(a->get()));
  if (auto* a = as_typed<bool>(adapter)) return add(name, a->get() ? "1" : "0");
  if (auto* spec = dynamic_cast<core::broadcast_spec_adapter<core::broadcast_spec>*>(&adapter)) {
    // A broadcast spec is not one value: the visitor itself is passed on to the spec's visit, and
    // nothing is added under this name here.
    core::broadcast_spec_visit(*spec, *this);
    return;
  }
  if (auto* spec = dynamic_cast<core::broadcast_spec_adapter<core::broadcast_ext_spec>*>(&adapter)) {
    core::broadcast_spec_visit(*spec, *this);
    return;
  }
  // An attribute of any other type still leaves its name in the signature, with an empty text.
  add(name, std::string());
}

std::string signature_attribute_visitor::qualified_name() { return scopes_.qualified_name(); }

void signature_attribute_visitor::begin_scope(const std::string& name) { scopes_.push(name); }

std::string signature_attribute_visitor::end_scope() { return scopes_.pop(); }

// Throws on a null node. Ports are written in index order, inputs before outputs, and each piece
// is followed by a space, so the text also ends in one. Changing the order or the spacing changes
// the text of every node.
std::string node_signature_text(const std::shared_ptr<graph::node_base>& node) {
  if (node == nullptr) INFERIUM_THROW("node_signature_text: no node given");
  std::ostringstream out;
  out << node->type_name() << ' ';
  for (std::uint64_t i = 0; i < node->input_count(); ++i) {
    out << node->input_element_type(i) << ' ' << node->input_partial_shape(i) << ' ';
  }
  for (std::uint64_t i = 0; i < node->output_count(); ++i) {
    out << node->output_element_type(i) << ' ' << node->output_partial_shape(i) << ' ';
  }
  signature_attribute_visitor visitor;
  node->visit_attributes(visitor);
  for (const auto& entry : visitor.texts()) out << entry.first << ' ' << entry.second << ' ';
  return out.str();
}

}  // namespace inferium::transformations
