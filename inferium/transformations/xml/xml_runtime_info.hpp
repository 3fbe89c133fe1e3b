#pragma once
// Runtime attributes in the XML model description: the runtime-information elements of layers
// and ports (attribute objects with their class name and version), the model's entries (nested
// maps and plain values), two listed keys copied into a layer's data, and the text attributes of
// layer-type mode.

#include <pugixml.hpp>
#include <string>

#include "inferium/core/any_value.hpp"
#include "inferium/core/export.hpp"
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
// object of the map; values that are not attribute objects are skipped, and an element that
// keeps nothing is removed again.
INFERIUM_API void write_runtime_info_element(pugi::xml_node parent, const core::property_map& attributes);

// Reads a layer's or a port's runtime-information element back into `attributes`: every attribute
// element whose name and version are those of an attribute class without fields of its own (the
// markers) becomes a fresh attribute of that class under the class's key, replacing an entry
// there. Elements of other classes are skipped: their fields are not in the description, so they
// cannot be rebuilt. A null element reads nothing.
INFERIUM_API void read_runtime_info_element(pugi::xml_node info, core::property_map& attributes);

// One entry of the model's runtime information under `parent`.
INFERIUM_API void write_model_runtime_entry(pugi::xml_node parent, const std::string& key,
                                            const core::any_value& value);

INFERIUM_API void write_listed_runtime_attributes(pugi::xml_node data, const graph::node_base& node);

// Layer-type mode: every text attribute of the node goes into the data element, except
// "layerType", which sets the layer's type.
INFERIUM_API void write_text_runtime_attributes(pugi::xml_node layer, const graph::node_base& node);

}  // namespace inferium::transformations
