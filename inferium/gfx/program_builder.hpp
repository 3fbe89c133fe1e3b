#pragma once
// The program builder: walks a model's operations in dependency order, runs the factory
// registered for each operation's type (or its nearest registered ancestor type), keeps the
// primitive ids of the operations, decides whether the program must handle dynamic shapes and
// builds the device program: the primitives' topology and the execution plan of the model. Its
// light form only tests whether the device supports an operation.

#include <cstdint>
#include <initializer_list>
#include <map>
#include <unordered_map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "inferium/graph/model.hpp"
#include "inferium/gfx/custom_op_descriptions.hpp"
#include "inferium/gfx/device_program.hpp"
#include "inferium/gfx/gfx_values.hpp"

namespace inferium::gfx {

inline constexpr const char* output_suffix = ".out";
inline constexpr char layer_separator = ':';
inline constexpr const char* own_id_suffix = "_cldnn";

struct primitive_profiling_entry {
  std::string id;
  std::int32_t status = 0;
  bool flag = false;
  std::uint64_t counter_a = 0;
  std::uint64_t counter_b = 0;
  std::uint64_t reserved = 0;
  std::string type_text;
  std::string source_op_name;
};

// The opaque objects a program build takes; made from the configuration when not given.
struct build_handle {
  std::string origin;
};

// The primitive of a custom-operation description: the program's plan runs the operation's kernel
// for it, as no device code of the description can be compiled here.
class custom_primitive final : public device_primitive {
 public:
  custom_primitive(std::string id, std::vector<primitive_input_info> inputs,
                   std::shared_ptr<const graph::node_base> op,
                   std::shared_ptr<custom_op_description> description)
      : device_primitive(std::move(id), std::move(inputs)),
        node(std::move(op)),
        custom(std::move(description)) {}
  std::string type_text() const override { return "custom_gpu_primitive"; }
  std::shared_ptr<const graph::node_base> node;
  std::shared_ptr<custom_op_description> custom;
};

class program_builder {
 public:
  // The full form: builds the program in the constructor.
  program_builder(std::shared_ptr<graph::model> model, std::shared_ptr<gfx_engine> engine,
                  const device_config& config, bool partial_build, std::shared_ptr<build_handle> first = {},
                  std::shared_ptr<build_handle> second = {}, bool is_inner = false);
  // The light form for support queries.
  program_builder(std::shared_ptr<gfx_engine> engine, const device_config& config);
  ~program_builder();
  program_builder(const program_builder&) = delete;
  program_builder& operator=(const program_builder&) = delete;

  const std::shared_ptr<device_program>& program() const { return program_; }
  std::shared_ptr<device_program> build(const graph::node_list& operations, bool partial_build,
                                        bool is_inner);
  void create_op(const std::shared_ptr<graph::node_base>& op);
  std::vector<primitive_input_info> input_info(const graph::node_base& op) const;
  void add_primitive(const graph::node_base& op, primitive_ptr primitive,
                     const std::vector<std::string>& aliases = {});
  void add_profiling_entry(const device_primitive& primitive);
  bool is_op_supported(const std::shared_ptr<graph::node_base>& op);
  bool needs_dynamic_shape_handling(const graph::node_base& op) const;
  void check_input_count(const graph::node_base& op, std::initializer_list<std::uint64_t> allowed) const;
  std::int64_t parameter_index(const graph::node_base& node) const;
  std::uint64_t result_index(const graph::output_port& port) const;
  void new_topology();
  void drop_topology();
  // Records `name` as a name of the primitive `id` (factories that add several primitives for one
  // operation point the layer name back at the main one).
  void set_primitive_id(const std::string& name, const std::string& id) { primitive_ids_[name] = id; }

  const std::unordered_map<std::string, std::string>& primitive_ids() const { return primitive_ids_; }
  const std::map<std::string, primitive_profiling_entry>& profiling_entries() const {
    return profiling_entries_;
  }
  const std::vector<std::string>& profiling_ids() const { return profiling_ids_; }
  const description_map& custom_ops() const { return custom_ops_; }
  description_map& custom_ops() { return custom_ops_; }
  const device_config& config() const { return config_; }
  bool dynamic_shapes() const { return dynamic_shapes_; }
  bool query_mode() const { return query_mode_; }
  const std::shared_ptr<device_topology>& topology() const { return topology_; }

 private:
  std::unordered_map<std::string, std::string> primitive_ids_;
  std::set<std::string> factory_names_;
  std::map<std::string, std::uint64_t> factory_words_;
  std::map<std::string, primitive_profiling_entry> profiling_entries_;
  std::vector<std::string> profiling_ids_;
  std::shared_ptr<device_program> program_;
  std::shared_ptr<graph::model> source_model_;
  device_config config_;
  std::shared_ptr<gfx_engine> engine_;
  std::shared_ptr<device_topology> topology_;
  description_map custom_ops_;
  bool dynamic_shapes_ = false;
  bool query_mode_ = false;
  std::shared_ptr<build_handle> first_handle_;
  std::shared_ptr<build_handle> second_handle_;
  bool is_inner_ = false;
};

// Builds the primitives of an operation by the first type of its type chain (its own type, then each
// parent) that has a handler: the build's custom operations by type name, then the static type
// handler map. False when no type of the chain has one.
bool handle_node_by_type(program_builder& builder, const std::shared_ptr<graph::node_base>& op);

// The operation's type name in lower case, the layer separator, then its given name.
std::string op_type_name_lower(const graph::node_base& op);
std::string op_layer_name(const graph::node_base& op);

// The plugin's own placeholder operation type: inputs it reads give an empty primitive id.
const core::type_info_record& placeholder_op_type_info();

// Runtime attribute that places an operation's weights in a weights file: {offset, size}.
struct weights_place {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  bool operator==(const weights_place&) const = default;
};
const core::type_info_record& weights_place_type_info();

}  // namespace inferium::gfx
