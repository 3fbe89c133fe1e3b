#pragma once
// Element names, attribute names and fixed texts of the XML model description and its weights
// references. Readers of the format use the same texts.

namespace inferium::transformations::xml_names {

inline constexpr const char* root = "net";
inline constexpr const char* name = "name";
inline constexpr const char* version = "version";
inline constexpr const char* layers = "layers";
inline constexpr const char* layer = "layer";
inline constexpr const char* id = "id";
inline constexpr const char* type = "type";
inline constexpr const char* data = "data";
inline constexpr const char* input = "input";
inline constexpr const char* output = "output";
inline constexpr const char* port = "port";
inline constexpr const char* precision = "precision";
inline constexpr const char* names = "names";
inline constexpr const char* dim = "dim";
inline constexpr const char* edges = "edges";
inline constexpr const char* edge = "edge";
inline constexpr const char* from_layer = "from-layer";
inline constexpr const char* from_port = "from-port";
inline constexpr const char* to_layer = "to-layer";
inline constexpr const char* to_port = "to-port";
inline constexpr const char* offset = "offset";
inline constexpr const char* size = "size";

// Runtime information.
inline constexpr const char* rt_info = "rt_info";
inline constexpr const char* rt_attribute = "attribute";
inline constexpr const char* rt_entry = "info";
inline constexpr const char* rt_value = "value";

// Text of a dimension that is not static.
inline constexpr const char* dynamic_dimension = "-1";
// Escape put before a ',' inside a tensor name.
inline constexpr const char* name_escape = "\\";
inline constexpr const char* name_separator = ",";
// Separator of list items inside one attribute.
inline constexpr const char* list_separator = ", ";
// Version of layers whose class names none.
inline constexpr const char* default_layer_version = "custom";
// The written type of constant layers.
inline constexpr const char* constant_layer_type = "const";

// Bodies of operations that contain models: attributes holding a body contain the body word.
inline constexpr const char* body_word = "body";

}  // namespace inferium::transformations::xml_names
