/*
 * Takes an operation's attributes one at a time and picks the XML form of each from the dynamic
 * type of its adapter. Integers, integer lists and enum texts have entry points of their own; the
 * other kinds go through on_other_adapter, which tries one cast after another and throws when none
 * fits. Plain values become text on the target element, while constant data goes to the weights
 * writer and leaves an offset and a size. Bodies and port maps go beside the target, under its
 * parent layer. A body must be written before its descriptions, which look up layer ids in its
 * finished XML.
 */
#include "inferium/transformations/xml/xml_attribute_writer.hpp"

#include <charconv>
#include <iterator>
#include <limits>
#include <optional>
#include <sstream>

#include "inferium/core/attribute_adapters.hpp"
#include "inferium/core/dimension.hpp"
#include "inferium/core/errors.hpp"
#include "inferium/core/generic_op_record.hpp"
#include "inferium/core/partial_shape.hpp"
#include "inferium/graph/constant_visit.hpp"
#include "inferium/graph/packed_string_tensor.hpp"
#include "inferium/graph/state_variable.hpp"
#include "inferium/ops/framework/body_attribute_adapters.hpp"
#include "inferium/transformations/xml/xml_body_descriptions.hpp"
#include "inferium/transformations/xml/xml_format_names.hpp"
#include "inferium/transformations/xml/xml_model_description.hpp"

namespace inferium::transformations {

namespace {

// These texts come before an attribute or body name in an error, so the message says which item
// could not be written.
constexpr const char* unknown_kind_text = "the XML writer cannot write the attribute ";
constexpr const char* no_variable_text = "the operation holds no state variable to write as ";
constexpr const char* no_body_for_descriptions_text = "the descriptions name no body that the layer holds: ";
constexpr const char* no_result_layers_text = "the body holds no result layer: ";
constexpr const char* bad_model_name_text =
    "a model-valued attribute must be the top-level model or a body: ";

// The shortest text that reads back to the same bits (std::to_chars without a precision), so
// that a model read again computes the same values; independent of the locale.
template <typename T>
std::string floating_text(T value) {
  static_assert(std::is_floating_point_v<T>);
  char buffer[64];  // the longest shortest form (a double) has 24 characters
  // std::to_chars writes no terminating zero, so the string is built from the range up to r.ptr.
  // The float 0.1 gives 0.1 here, not the longer decimal expansion of its stored bits. The error
  // code is not looked at because the buffer is larger than the longest result.
  const std::to_chars_result r = std::to_chars(buffer, buffer + sizeof(buffer), value);
  return std::string(buffer, r.ptr);
}

// Puts the list separator between the numbers and none at the ends; an empty vector gives an empty
// text.
template <typename T>
std::string join_numbers(const std::vector<T>& values) {
  std::ostringstream out;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i != 0) out << xml_names::list_separator;
    if constexpr (std::is_floating_point_v<T>) {
      out << floating_text(values[i]);
    } else if constexpr (std::is_same_v<T, signed char> || std::is_same_v<T, unsigned char>) {
      // A stream prints both of these char types as characters, so 65 would come out as the letter
      // A; the cast to int prints the number.
      out << static_cast<int>(values[i]);
    } else {
      out << values[i];
    }
  }
  return out.str();
}

std::string join_texts(const std::vector<std::string>& values) {
  std::string out;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i != 0) out += xml_names::list_separator;
    out += values[i];
  }
  return out;
}

// Drops one outer pair, so [1,2] becomes 1,2 and [] becomes empty; a text without the full pair
// comes back unchanged.
std::string strip_pair(std::string text, char open, char close) {
  // The size is tested first because front and back need a non-empty string and the length given
  // to substr must not wrap below zero.
  if (text.size() >= 2 && text.front() == open && text.back() == close)
    return text.substr(1, text.size() - 2);
  return text;
}

// Gives null unless the adapter reads exactly a T. No conversion between number types is tried, so
// an adapter of std::int64_t does not answer for std::int32_t.
template <typename T>
core::typed_attribute_adapter<T>* as_typed(core::attribute_adapter& adapter) {
  return dynamic_cast<core::typed_attribute_adapter<T>*>(&adapter);
}

// Writes the value when the adapter reads a T; false otherwise.
template <typename T>
bool write_as(pugi::xml_node target, const std::string& name, core::attribute_adapter& adapter) {
  auto* typed = as_typed<T>(adapter);
  // The attribute is appended only after the type has matched, so a failed try leaves the element
  // untouched for the next type.
  if (typed == nullptr) return false;
  pugi::xml_attribute a = target.append_attribute(name.c_str());
  const T& v = typed->get();
  // bool is tested ahead of the integral branch because std::is_integral holds for it too; there,
  // true would be written as 1.
  if constexpr (std::is_same_v<T, bool>) {
    a.set_value(v);
  } else if constexpr (std::is_same_v<T, double>) {
    // The XML library's own double text: 17 significant digits, which read back to the same bits.
    a.set_value(v);
  } else if constexpr (std::is_same_v<T, float>) {
    a.set_value(floating_text(v).c_str());
  } else if constexpr (std::is_same_v<T, std::string>) {
    a.set_value(v.c_str());
  } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    a.set_value(join_texts(v).c_str());
  } else if constexpr (std::is_same_v<T, std::vector<core::element_type>>) {
    std::vector<std::string> texts;
    for (core::element_type t : v) texts.push_back(core::element_type_name(t));
    a.set_value(join_texts(texts).c_str());
  } else if constexpr (std::is_same_v<T, core::partial_shape>) {
    a.set_value(strip_pair(core::partial_shape_to_text(v), '[', ']').c_str());
  } else if constexpr (std::is_same_v<T, core::dimension>) {
    std::ostringstream out;
    core::dimension_print(out, v);
    // Only a dimension printed inside braces changes here; any other text stays as it was printed.
    a.set_value(strip_pair(out.str(), '{', '}').c_str());
  } else if constexpr (std::is_integral_v<T>) {
    // Widening picks one exact overload of the XML library for every integer width, and it makes
    // the char types come out as numbers.
    if constexpr (std::is_signed_v<T>) {
      a.set_value(static_cast<long long>(v));
    } else {
      a.set_value(static_cast<unsigned long long>(v));
    }
  } else {
    // Given the type list in on_other_adapter, only vectors of numbers get this far.
    a.set_value(join_numbers(v).c_str());
  }
  return true;
}

// The fold stops at the first type that matches, so one call writes at most one attribute; false
// means that no listed type fits.
template <typename... T>
bool write_any_of(pugi::xml_node target, const std::string& name, core::attribute_adapter& adapter) {
  return (write_as<T>(target, name, adapter) || ...);
}

}  // namespace

const core::type_info_record& model_value_adapter::get_type_info() const {
  return core::adapter_type_info<model_value_adapter>();
}

// The settings are copied, but the weights pointer inside them still refers to the caller's
// writer, which must outlive the visitor.
data_attribute_visitor::data_attribute_visitor(pugi::xml_node target, std::string type_name,
                                               const data_visitor_settings& settings)
    : target_(target), type_name_(std::move(type_name)), settings_(settings) {}

void data_attribute_visitor::on_int64_list_adapter(const std::string& name,
                                                   core::int64_list_attribute_adapter& adapter) {
  // An empty list still writes the attribute, with empty text.
  target_.append_attribute(name.c_str()).set_value(join_numbers(adapter.get()).c_str());
}

void data_attribute_visitor::on_int64_adapter(const std::string& name,
                                              core::int64_attribute_adapter& adapter) {
  target_.append_attribute(name.c_str()).set_value(static_cast<long long>(adapter.get()));
}

void data_attribute_visitor::on_enum_adapter(const std::string& name, core::text_attribute_adapter& adapter) {
  // A constant stored in half precision shows the half type instead of its own.
  if (settings_.compress && name == graph::constant_element_type_key) {
    // The type name has to agree with the stored bytes: write_constant_data hands the same flag to
    // the weights writer. The adapter's own text is not read in this case.
    target_.append_attribute(name.c_str()).set_value(core::element_type_name(core::element_type_f16).c_str());
    return;
  }
  target_.append_attribute(name.c_str()).set_value(adapter.get().c_str());
}

// type_name_ is the untranslated name, so it is translated before the comparison with the name
// used in the file.
bool data_attribute_visitor::is_constant_layer() const {
  return translate_type_name(type_name_) == xml_names::constant_layer_type;
}

// Sends constant data to the weights writer and records its offset and size in place of the value.
// A buffer attribute of another name, or of a layer that is not a constant, writes nothing and
// raises no error.
void data_attribute_visitor::write_constant_data(const std::string& name, core::attribute_adapter& adapter) {
  if (name != graph::constant_value_key || !is_constant_layer()) return;
  // The pointer is checked where it is used, so a visitor that meets only plain values works
  // without a weights writer.
  INFERIUM_CHECK(settings_.weights != nullptr);
  weights_writer& w = *settings_.weights;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  if (auto* block = dynamic_cast<graph::buffer_handle_adapter*>(&adapter)) {
    const std::shared_ptr<host::aligned_buffer>& buffer = block->get();
    // A null buffer handle counts as zero bytes at a null address; the append still takes place,
    // so the layer gets its offset and size.
    const void* data = buffer ? buffer->data() : nullptr;
    const std::uint64_t bytes = buffer ? buffer->size() : 0;
    offset = w.append(data, bytes, size, settings_.compress, settings_.element_type, buffer);
  } else {
    const graph::adapter_texts found = graph::texts_of_string_adapter(adapter);
    const std::string* texts = found.texts;
    const std::uint64_t count = found.count;
    // The packed header, then the bytes of every text, one after another and never shared.
    const graph::packed_string_header header = graph::pack_string_tensor_header(texts, count);
    std::uint64_t written = 0;
    // The layer records the offset of the header, so the header has to go in first. The false
    // turns compression off, since text must keep its bytes whatever the settings say.
    offset = w.append_unshared(header.bytes.get(), header.size, written, false, settings_.element_type);
    size += written;
    // One offset and one size must cover the header and all texts, and a reused earlier copy would
    // lie outside that run. With a header counted as 16 bytes and texts of 3 and 5 bytes, size
    // ends at 24.
    for (std::uint64_t i = 0; i < count; ++i) {
      w.append_unshared(texts[i].data(), texts[i].size(), written, false, settings_.element_type);
      size += written;
    }
  }
  target_.append_attribute(xml_names::offset).set_value(static_cast<unsigned long long>(offset));
  target_.append_attribute(xml_names::size).set_value(static_cast<unsigned long long>(size));
}

// Places a model by its name: a body becomes a new element beside the data element, the root model
// fills the target itself, and any other name throws.
void data_attribute_visitor::write_model_attribute(const std::string& name,
                                                   const std::shared_ptr<graph::model>& model) {
  INFERIUM_CHECK(model != nullptr, name);
  INFERIUM_CHECK(settings_.weights != nullptr);
  // The word is searched for, not compared, so a body name with a number after it or a scope
  // before it matches as well.
  if (name.size() >= 4 && name.find(xml_names::body_word) != std::string::npos) {
    pugi::xml_node body = target_.parent().append_child(name.c_str());
    write_model_element(body, *model, *settings_.weights, settings_.version, settings_.hash_mode);
    // write_model_element serves the top-level model too; a body element goes without the name and
    // version, so they are taken off again.
    body.remove_attribute(xml_names::name);
    body.remove_attribute(xml_names::version);
    return;
  }
  if (name == xml_names::root) {
    write_model_element(target_, *model, *settings_.weights, settings_.version, settings_.hash_mode);
    return;
  }
  INFERIUM_THROW(bad_model_name_text, name);
}

bool data_attribute_visitor::write_description_attribute(const std::string& name,
                                                         core::attribute_adapter& adapter) {
  auto* inputs = dynamic_cast<ops::input_description_list_adapter*>(&adapter);
  auto* outputs = dynamic_cast<ops::output_description_list_adapter*>(&adapter);
  auto* ports = dynamic_cast<ops::special_body_ports_adapter*>(&adapter);
  if (inputs == nullptr && outputs == nullptr && ports == nullptr) return false;
  pugi::xml_node layer = target_.parent();
  // The body is looked up among the layer's children, so write_model_attribute must already have
  // run for it.
  const std::optional<selected_body> body = select_body_description(layer, name);
  // Descriptions follow the body they describe; one without its body cannot be written.
  if (!body) INFERIUM_THROW(no_body_for_descriptions_text, name);
  // These ids come from the body's written XML, in document order, and turn the positions held by
  // the descriptions into layer ids.
  const std::vector<std::string> results = body_layer_ids_of_type(layer, body->body, body_result_type_text());
  const std::vector<std::string> params =
      body_layer_ids_of_type(layer, body->body, body_parameter_type_text());
  INFERIUM_CHECK(!results.empty(), no_result_layers_text, body->body);
  if (inputs != nullptr) {
    write_input_port_map(layer, inputs->get(), params, results, *body);
  } else if (outputs != nullptr) {
    // Output ports are numbered after the input ports, so the layer's input element must be
    // complete before the output descriptions arrive. A layer without that element counts as
    // having zero inputs.
    const pugi::xml_node input = layer.child(xml_names::input);
    const auto n = static_cast<std::uint64_t>(
        std::distance(input.children(xml_names::port).begin(), input.children(xml_names::port).end()));
    write_output_port_map(layer, outputs->get(), n, results, body->port_map);
  } else {
    // Special ports only join a port map that already exists, so the input or output descriptions
    // have to be visited before them.
    write_special_body_ports(layer, ports->get(), params, results, body->port_map);
  }
  return true;
}

void data_attribute_visitor::on_other_adapter(const std::string& name, core::attribute_adapter& adapter) {
  // Models arrive through this writer's adapter or through the body adapters of the operations.
  if (auto* m = dynamic_cast<core::typed_attribute_adapter<std::shared_ptr<graph::model>>*>(&adapter)) {
    write_model_attribute(name, m->get());
    return;
  }
  if (write_description_attribute(name, adapter)) return;
  // A state variable is written as its identifier; the reader binds every operation of one
  // identifier to one variable again. Its type and shape are attributes of the reading operation.
  if (auto* variable =
          dynamic_cast<core::typed_attribute_adapter<std::shared_ptr<graph::state_variable>>*>(&adapter)) {
    const std::shared_ptr<graph::state_variable>& held = variable->get();
    // A null handle must stop here, because the next line reads the identifier through it.
    if (!held) INFERIUM_THROW(no_variable_text, name);
    target_.append_attribute(name.c_str()).set_value(held->identifier.c_str());
    return;
  }
  if (dynamic_cast<graph::buffer_handle_adapter*>(&adapter) != nullptr ||
      dynamic_cast<graph::string_buffer_adapter*>(&adapter) != nullptr ||
      dynamic_cast<graph::string_view_adapter*>(&adapter) != nullptr) {
    write_constant_data(name, adapter);
    return;
  }
  if (auto* generic = dynamic_cast<core::generic_op_record_adapter*>(&adapter)) {
    write_generic_op_record(generic->get());
    return;
  }
  // To support another plain type, add it to this list and check which branch of write_as it
  // takes, since a type without a branch of its own ends up in join_numbers.
  if (write_any_of<bool, double, float, std::string, std::int32_t, std::uint32_t, std::int64_t, std::uint64_t,
                   std::int16_t, std::uint16_t, signed char, unsigned char, std::vector<std::int32_t>,
                   std::vector<std::int64_t>, std::vector<std::uint64_t>, std::vector<std::uint32_t>,
                   std::vector<float>, std::vector<double>, std::vector<std::string>,
                   std::vector<core::element_type>, core::partial_shape, core::dimension>(target_, name,
                                                                                          adapter)) {
    return;
  }
  // The two spec kinds have separate adapter types, so each needs its own cast. The visitor passes
  // itself on, so that the parts of the spec are written through it.
  if (auto* spec = dynamic_cast<core::broadcast_spec_adapter<core::broadcast_spec>*>(&adapter)) {
    core::broadcast_spec_visit(*spec, *this);
    return;
  }
  if (auto* spec = dynamic_cast<core::broadcast_spec_adapter<core::broadcast_ext_spec>*>(&adapter)) {
    core::broadcast_spec_visit(*spec, *this);
    return;
  }
  // Throwing keeps an attribute of an unsupported kind from being dropped from the file unnoticed.
  INFERIUM_THROW(unknown_kind_text, name);
}

void data_attribute_visitor::write_generic_op_record(const core::generic_op_record& record) {
  // The layer shows the operation as it was described: its own type and version, and its
  // attributes as they were given.
  pugi::xml_node layer = target_.parent();
  pugi::xml_attribute type = layer.attribute(xml_names::type);
  // An existing attribute is reused, because append_attribute would add a second one of the same
  // name.
  if (!type) type = layer.append_attribute(xml_names::type);
  type.set_value(record.type_name.c_str());
  if (record.version.empty()) {
    // A version that the layer already carries would not belong to the recorded operation, so it
    // is removed, not left as it was.
    layer.remove_attribute(xml_names::version);
  } else {
    pugi::xml_attribute version = layer.attribute(xml_names::version);
    if (!version) version = layer.append_attribute(xml_names::version);
    version.set_value(record.version.c_str());
  }
  for (const auto& [key, text] : record.attributes)
    target_.append_attribute(key.c_str()).set_value(text.c_str());
}

std::string data_attribute_visitor::qualified_name() { return scopes_.qualified_name(); }

// Each begin_scope needs its end_scope, or later qualified names would keep the leftover scope.
void data_attribute_visitor::begin_scope(const std::string& name) { scopes_.push(name); }

std::string data_attribute_visitor::end_scope() { return scopes_.pop(); }

void visit_model_attribute(core::attribute_visitor& visitor, const std::string& name,
                           std::shared_ptr<graph::model> model) {
  visitor.begin_scope(name);
  // The adapter keeps the address of the local parameter, so it is valid only until this function
  // returns.
  model_value_adapter adapter(model);
  // The qualified name is read after begin_scope, so it includes this name along with any outer
  // scopes.
  visitor.on_other_adapter(visitor.qualified_name(), adapter);
  visitor.end_scope();
}

}  // namespace inferium::transformations
