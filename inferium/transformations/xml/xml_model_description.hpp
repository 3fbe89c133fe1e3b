#pragma once
// The XML description of one model: layers (graph inputs first, then the other nodes in
// dependency order, then the sinks, then the results), their ports with element types, dims and
// tensor names, the operation attributes, the edges between ports, and runtime information.

#include <cstdint>
#include <pugixml.hpp>
#include <string>
#include <unordered_map>
#include <vector>

#include "inferium/core/element_type.hpp"
#include "inferium/core/export.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/transformations/xml/weights_writer.hpp"

namespace inferium::transformations {

// Node runtime-attribute keys: any node carrying the first makes the whole model written in
// layer-type mode (no layer versions); the second holds a layer's version text.
inline constexpr const char* layer_type_mode_key = "layer_typed";
inline constexpr const char* layer_version_key = "opset";
// Key of the mark that the half compression of constants puts on the values (and constants) it
// defers: such values are written as f16.
inline constexpr const char* deferred_compression_key = "deferred_half_compression";
// Model runtime-attribute key that the description never shows.
inline constexpr const char* skipped_model_runtime_key = "framework_info";

struct INFERIUM_API edge_record {
  std::int32_t from_layer;
  std::int32_t from_port;
  std::int32_t to_layer;
  std::int32_t to_port;
  friend bool operator==(const edge_record&, const edge_record&) = default;
};

using layer_id_map = std::unordered_map<const graph::node_base*, std::int32_t, graph::pointer_hasher>;

// The name written for an element type; types without one are a general error naming them.
INFERIUM_API const std::string& precision_name(core::element_type type);
// The written layer type of an operation type name.
INFERIUM_API std::string translate_type_name(const std::string& type_name);
// The text with the escape put before every occurrence of the separator.
INFERIUM_API std::string escape_separator(const std::string& text, const std::string& separator);

INFERIUM_API layer_id_map assign_layer_ids(graph::model& m);
INFERIUM_API bool model_uses_layer_type(const graph::model& m);
// The node's layer-version attribute text, else its record's version, else the default text.
INFERIUM_API std::string layer_version_text(const graph::node_base* node);
// Every connection between ports, ordered by the whole record (from-layer, from-port, to-layer,
// to-port), so that the written order never depends on the sort implementation.
INFERIUM_API std::vector<edge_record> collect_edges(graph::model& m, const layer_id_map& ids);

// Writes one model into an empty element.
INFERIUM_API void write_model_element(pugi::xml_node element, graph::model& m, weights_writer& weights,
                                      std::int64_t version, bool hash_mode);

}  // namespace inferium::transformations
