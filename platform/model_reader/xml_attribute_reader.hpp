#pragma once
// The visitor that sets an operation's attributes from the data element of its layer: each
// attribute is looked up under the name the operation hands over (the same qualified name the
// XML writer used), parsed in the kind the adapter asks for and stored through the adapter.
// Constant data comes from the weights bytes, bodies from the layer's body elements.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <pugixml.hpp>
#include <string>

#include "inferium/core/attribute_visitor.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/state_variable.hpp"

namespace inferium::model_reader {

// The weights bytes a description refers to; `data` is null when no weights were given.
struct weights_view {
  const std::uint8_t* data = nullptr;
  std::uint64_t size = 0;
  // Where the bytes came from, for messages.
  std::string source;
  // Set when the bytes outlive every constant read from them (a mapped file, a shared weights
  // block): a constant then shows its bytes in place and keeps this holder, instead of a copy.
  std::shared_ptr<const void> keeper;
  // Set when the bytes are a read-only map of the weights file.
  bool file_map = false;
};

// The state variables of one model, one per identifier: every operation that names an
// identifier shares the variable of that identifier, whichever of them is read first.
class state_variable_table {
 public:
  // The variable of `identifier`, made (of dynamic type and shape, which its reading operation
  // declares) when the identifier is new.
  std::shared_ptr<graph::state_variable> variable_of(const std::string& identifier);
  // The variables in the order their identifiers first appeared.
  const graph::state_variable_list& variables() const { return in_order_; }

 private:
  std::map<std::string, std::shared_ptr<graph::state_variable>> by_identifier_;
  graph::state_variable_list in_order_;
};

// Reads the body model stored in `element`.
using body_parser = std::function<std::shared_ptr<graph::model>(pugi::xml_node element)>;

class xml_attribute_reader final : public core::attribute_visitor {
 public:
  // `layer` is the layer element; its data element holds the attributes. Operations that hold a
  // state variable take it from `variables` (none: such an operation cannot be read).
  xml_attribute_reader(pugi::xml_node layer, const weights_view& weights, body_parser bodies,
                       state_variable_table* variables = nullptr);
  // The same with the layer's data element found already (null when the layer has none).
  xml_attribute_reader(pugi::xml_node layer, pugi::xml_node data, const weights_view& weights,
                       body_parser bodies, state_variable_table* variables = nullptr);

  void on_int64_list_adapter(const std::string& name, core::int64_list_attribute_adapter& adapter) override;
  void on_int64_adapter(const std::string& name, core::int64_attribute_adapter& adapter) override;
  void on_enum_adapter(const std::string& name, core::text_attribute_adapter& adapter) override;
  void on_other_adapter(const std::string& name, core::attribute_adapter& adapter) override;
  std::string qualified_name() override;
  void begin_scope(const std::string& name) override;
  std::string end_scope() override;

 private:
  // The attribute's text, or null when the data element lacks it.
  const char* find(const std::string& name) const;
  // The attribute's text; a missing attribute is an error.
  const char* require(const std::string& name) const;
  void read_constant_block(const std::string& name, core::attribute_adapter& adapter);
  // Whether the layer is a constant layer.
  bool is_constant_layer() const;
  // A constant of `count` elements of the data element's type must fill exactly the size that the
  // data element gives (a string constant: the size must hold the text block's header), and that
  // many bytes must lie inside the weights.
  void check_constant_claims(std::uint64_t count) const;
  // The weights bytes [offset, offset + size) after checking that they lie inside the weights.
  const std::uint8_t* weights_range(std::uint64_t offset, std::uint64_t size) const;

  pugi::xml_node layer_;
  pugi::xml_node data_;
  // The reader's caller keeps the weights' description alive for the reader's life.
  const weights_view& weights_;
  body_parser bodies_;
  state_variable_table* variables_;
  core::attribute_scope_stack scopes_;
};

// Strict parses of attribute texts: the whole text must be one value, else a malformed-model
// error naming the attribute and the text.
std::int64_t parse_int64(const std::string& name, const char* text);
std::uint64_t parse_uint64(const std::string& name, const char* text);
double parse_double(const std::string& name, const char* text);
float parse_float(const std::string& name, const char* text);
bool parse_bool(const std::string& name, const char* text);

}  // namespace inferium::model_reader
