#pragma once
// Runtime attributes in the XML model description: the runtime-information elements of layers
// and ports (attribute objects with their class name and version), the model's entries (nested
// maps and plain values), two listed keys copied into a layer's data, and the text attributes of
// layer-type mode.

#include <optional>
#include <pugixml.hpp>
#include <string>

#include "inferium/core/any_value.hpp"
#include "inferium/core/export.hpp"
#include "inferium/graph/model_attribute_values.hpp"
#include "inferium/graph/node_base.hpp"

namespace inferium::transformations {

// Node attribute keys whose values are copied into the layer's data element.
inline constexpr const char* listed_runtime_key_first = "original_node_name";
inline constexpr const char* listed_runtime_key_second = "exec_type";
// A text attribute under this key replaces the layer's type in layer-type mode.
inline constexpr const char* layer_type_override_key = "layerType";

// True for a key that can be an element name: a letter or '_' first; letters, digits, '_', '-'
// and '.'; keys of three or more characters not starting with "xml" in any letter case.
INFERIUM_API bool is_valid_element_name(const std::string& key);

// Appends the runtime-information element of a layer or a port with one element per attribute
// object of the map: its class name and version, then its own fields as the object visits them.
// Values that are not attribute objects are skipped, an object whose visit returns false is
// dropped, and an element that keeps nothing is removed again.
INFERIUM_API void write_runtime_info_element(pugi::xml_node parent, const core::property_map& attributes);

// Reads a layer's or a port's runtime-information element back into `attributes`: every attribute
// element whose name and version are those of a known attribute class becomes a fresh attribute of
// that class under the class's key, replacing an entry there, with its fields set from the
// element's attributes. Elements of other classes are skipped. A null element reads nothing.
INFERIUM_API void read_runtime_info_element(pugi::xml_node info, core::property_map& attributes);

// Model meta-data backed by an XML element: the element is written into the description as it
// is, under the entry's key, and read as a map of entries on first need.
class INFERIUM_API xml_meta_data final : public graph::property_map_source_object {
 public:
  // Keeps a deep copy of the element; a null element keeps nothing.
  explicit xml_meta_data(pugi::xml_node element);
  // The copied element; null when there is none.
  pugi::xml_node xml_element() const;
  // The element's children as entries, read as the model's runtime information is read.
  const core::property_map& property_map_source_map() override;

 private:
  pugi::xml_document document_;
  std::optional<core::property_map> map_;
};

INFERIUM_API core::any_value make_xml_meta_data_value(pugi::xml_node element);

// One entry of the model's runtime information under `parent`: meta-data backed by an XML element
// as a copy of that element, other meta-data and nested maps as child entries, anything else as a
// value attribute.
INFERIUM_API void write_model_runtime_entry(pugi::xml_node parent, const std::string& key,
                                            const core::any_value& value);
// The key of a written entry: its element name, or its name attribute on the fixed entry element.
INFERIUM_API std::string read_model_runtime_key(pugi::xml_node entry);
// A written entry read back: a value attribute as text, children as a nested map.
INFERIUM_API core::any_value read_model_runtime_entry(pugi::xml_node entry);

INFERIUM_API void write_listed_runtime_attributes(pugi::xml_node data, const graph::node_base& node);

// Layer-type mode: every text attribute of the node goes into the data element, except
// "layerType", which sets the layer's type.
INFERIUM_API void write_text_runtime_attributes(pugi::xml_node layer, const graph::node_base& node);

}  // namespace inferium::transformations
