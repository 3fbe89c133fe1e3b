#pragma once
// The layer cache: how a model is cut into layers and how the layers are grouped, as the device
// program build consumes it. It is computed from the model or read from an XML file that an
// earlier build wrote; write_layer_cache_xml and read_layer_cache_xml move it to and from that file.

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "inferium/plugin/program_build/device_program.hpp"
#include "inferium/plugin/layer_graph/layer_cache_record.hpp"

namespace inferium::graph {
class model;
}

namespace inferium::plugin {

// Node keys that stand for the same node in the instance models of one group.
using name_group = std::set<std::string>;
using name_group_list = std::vector<name_group>;

struct layer_group_entry {
  name_group_list op_groups;
  name_group_list weight_groups;
  name_group_list constant_groups;
};

// The layer's names, key, value and texts, and the program step the build fills for it.
struct layer_cache_record : transformations::layer_cache_record {
  layer_cache_record() = default;
  explicit layer_cache_record(const transformations::layer_cache_record& names)
      : transformations::layer_cache_record(names) {}
  program_step step;
};

struct layer_cache {
  float total_value = 0.0f;
  // In layer order: the position is the layer's index.
  std::vector<layer_cache_record> records;
  std::map<std::string, layer_group_entry> groups;
};

// Element and attribute names of the XML document.
namespace layer_cache_xml {
inline constexpr const char* root_element = "layer_cache";
inline constexpr const char* record_list_element = "layers";
inline constexpr const char* record_element = "layer";
inline constexpr const char* input_op_element = "input";
inline constexpr const char* output_op_element = "output";
inline constexpr const char* layer_op_element = "op";
inline constexpr const char* name_attribute = "name";
inline constexpr const char* index_attribute = "id";
inline constexpr const char* value_attribute = "value";
// The group list element carries the same name as the group-key attribute.
inline constexpr const char* group_key_attribute = "group";
inline constexpr const char* group_list_element = group_key_attribute;
inline constexpr const char* group_entry_element = "entry";
inline constexpr const char* group_entry_key_attribute = index_attribute;
inline constexpr const char* name_group_element = "names";
inline constexpr const char* member_element = layer_op_element;
inline constexpr const char* excluded_devices_attribute = "excluded";
inline constexpr const char* kind_attribute = "kind";
inline constexpr const char* float_format = "%.9g";
inline constexpr const char* indent_text = "  ";
}  // namespace layer_cache_xml

// The float as the document stores it: one format for every value, never cut.
std::string layer_cache_float_text(float value);

// Writes the cache (records, total value and the op groups of the group map) to the file. A file
// that cannot be written is a general error naming the path.
void write_layer_cache_xml(const layer_cache& cache, const std::string& path);

// Reads a cache written by write_layer_cache_xml; the model is not consulted. An empty path is an
// error; a file that cannot be opened or is not well-formed XML gives a level-1 trace line and an
// empty cache. Missing required attributes and unparsable values raise the attribute readers'
// errors naming the element.
layer_cache read_layer_cache_xml(const std::shared_ptr<graph::model>& model, const std::string& path);

}  // namespace inferium::plugin
