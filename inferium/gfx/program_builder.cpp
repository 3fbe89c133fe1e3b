#include "inferium/gfx/program_builder.hpp"

#include <cctype>
#include <functional>

#include "inferium/core/errors.hpp"
#include "inferium/graph/op_type_info.hpp"
#include "inferium/ops/framework/multi_body_op_base.hpp"
#include "inferium/ops/framework/op_type_records.hpp"
#include "inferium/gfx/gfx_options.hpp"
#include "inferium/gfx/program_descriptions.hpp"

namespace inferium::ops {
INFERIUM_OP_DECLARE(equal_split_op)
INFERIUM_OP_DECLARE(shape_of_op)
INFERIUM_OP_DECLARE(non_zero_op)
INFERIUM_OP_DECLARE(conditional_op)
INFERIUM_OP_DECLARE(loop_op)
}  // namespace inferium::ops

namespace inferium::gfx {

namespace {

constexpr std::uint64_t max_static_rank = 6;

bool is_of(const graph::node_base& op, const core::type_info_record& type) {
  return core::type_info_record_equal(op.node_type_info(), type);
}

// Producers whose readers always refer to one output by name.
bool always_by_output_type(const graph::node_base& op) {
  return is_of(op, ops::equal_split_op_type_info()) || is_of(op, ops::shape_of_op_type_info()) ||
         is_of(op, ops::non_zero_op_type_info());
}

std::shared_ptr<build_handle> make_build_handle(const device_config&, const char* origin) {
  return std::make_shared<build_handle>(build_handle{origin});
}

bool has_dynamic_first_output(const graph::model& m) {
  for (const auto& node : m.nodes()) {
    if (node->output_count() > 0 && !core::partial_shape_is_static(node->output_partial_shape(0)))
      return true;
  }
  return false;
}

}  // namespace

const core::type_info_record& placeholder_op_type_info() {
  static const core::type_info_record record("gfx_placeholder", "gfx_extension",
                                             &graph::common_op_type_info());
  return record;
}

const core::type_info_record& weights_place_type_info() {
  static const core::type_info_record record("weights_place", "0", nullptr);
  return record;
}

std::string op_type_name_lower(const graph::node_base& op) {
  std::string name = op.type_name();
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

std::string op_layer_name(const graph::node_base& op) {
  return op_type_name_lower(op) + layer_separator + op.given_name();
}

program_builder::program_builder(std::shared_ptr<graph::model> model, std::shared_ptr<gfx_engine> engine,
                                 const device_config& config, bool partial_build,
                                 std::shared_ptr<build_handle> first, std::shared_ptr<build_handle> second,
                                 bool is_inner)
    : source_model_(std::move(model)),
      config_(config),
      engine_(std::move(engine)),
      first_handle_(std::move(first)),
      second_handle_(std::move(second)),
      is_inner_(is_inner) {
  INFERIUM_CHECK(source_model_ != nullptr, "A program is built from a model");
  if (!first_handle_) first_handle_ = make_build_handle(config_, "configuration");
  if (!second_handle_) second_handle_ = make_build_handle(config_, "configuration");
  // The built-in descriptions never stop a build; the configured file does when it fails.
  load_program_descriptions(device_config_get_string(config_, options::description_file), custom_ops_);
  const graph::node_list operations = source_model_->ordered_nodes();
  device_config_set_pair(
      config_, options::shape_alignment,
      core::make_any_value(std::int32_t{has_dynamic_first_output(*source_model_) ? 4 : 8}));
  program_ = build(operations, partial_build, is_inner_);
}

program_builder::program_builder(std::shared_ptr<gfx_engine> engine, const device_config& config)
    : config_(config),
      engine_(std::move(engine)),
      first_handle_(make_build_handle(config, "configuration")) {}

program_builder::~program_builder() = default;

std::shared_ptr<device_program> program_builder::build(const graph::node_list& operations, bool partial_build,
                                                       bool is_inner) {
  INFERIUM_CHECK(source_model_ != nullptr, "A program is built from a model");
  for (const auto& op : operations) {
    if (needs_dynamic_shape_handling(*op)) {
      dynamic_shapes_ = true;
      break;
    }
  }
  if (is_inner) dynamic_shapes_ = dynamic_shapes_ || device_config_get_bool(config_, options::inner_dynamic);
  device_config_set_pair(config_, options::partial_build, core::make_any_value(partial_build));
  device_config_set_pair(config_, options::optimize_data, core::make_any_value(true));
  device_config_set_pair(config_, options::dynamic_shapes, core::make_any_value(dynamic_shapes_));
  new_topology();
  // Most operations add one primitive, under its layer name and its id; sized for them at once, the
  // maps of a long model are not grown (and walked again) a dozen times over.
  topology_->primitives.reserve(operations.size());
  topology_->order.reserve(operations.size());
  primitive_ids_.reserve(primitive_ids_.size() + 2 * operations.size());
  for (const auto& op : operations) create_op(op);
  // The program takes the topology over: it is dropped right after, and a copy of a large
  // model's primitive map and order costs as much as building them.
  auto program = std::make_shared<device_program>(std::move(*topology_), source_model_);
  drop_topology();
  return program;
}

void program_builder::create_op(const std::shared_ptr<graph::node_base>& op) {
  if (handle_node_by_type(*this, op)) return;
  const core::type_info_record& type = op->node_type_info();
  INFERIUM_THROW("Operation ", op->given_name(), " of type ", type.name ? type.name : "", " (version ",
                 type.version ? type.version : "", ") is not supported by the device");
}

bool handle_node_by_type(program_builder& builder, const std::shared_ptr<graph::node_base>& op) {
  const type_handler_map& registry = type_handler_registry();
  for (const core::type_info_record* t = &op->node_type_info(); t != nullptr; t = t->parent) {
    // The build's own handlers (custom operations, by type name) come before the static map.
    if (t->name != nullptr) {
      const auto custom = builder.custom_ops().find(t->name);
      if (custom != builder.custom_ops().end()) {
        builder.add_primitive(*op, std::make_shared<custom_primitive>(
                                       op_layer_name(*op), builder.input_info(*op), op, custom->second));
        return true;
      }
    }
    const auto found = registry.find(*t);
    if (found == registry.end()) continue;
    if (!found->second) throw std::bad_function_call();
    found->second(builder, op);
    return true;
  }
  return false;
}

bool program_builder::needs_dynamic_shape_handling(const graph::node_base& op) const {
  for (std::uint64_t i = 0; i < op.input_count(); ++i) {
    if (!core::partial_shape_is_static(op.input_partial_shape(i))) return true;
  }
  if (is_of(op, ops::conditional_op_type_info())) return true;
  if (is_of(op, ops::loop_op_type_info())) {
    if (const auto* owner = dynamic_cast<const ops::multi_body_op_base*>(&op)) {
      for (const auto& body : owner->multi_body_op_bodies()) {
        if (body && has_dynamic_first_output(*body)) return true;
      }
    }
  }
  if (is_of(op, ops::shape_of_op_type_info()) || is_of(op, ops::non_zero_op_type_info())) return true;
  for (std::uint64_t i = 0; i < op.output_count(); ++i) {
    const core::partial_shape& shape = op.output_partial_shape(i);
    if (!core::partial_shape_is_static(shape)) return true;
    if (core::partial_shape_dimensions(shape).size() > max_static_rank) return true;
  }
  // Every input is static here (the first loop returned otherwise).
  for (std::uint64_t i = 0; i < op.input_count(); ++i) {
    if (core::partial_shape_dimensions(op.input_partial_shape(i)).size() > max_static_rank) return true;
  }
  return false;
}

std::vector<primitive_input_info> program_builder::input_info(const graph::node_base& op) const {
  std::vector<primitive_input_info> result;
  for (std::uint64_t i = 0; i < op.input_count(); ++i) {
    const graph::node_ptr producer = op.input_source_node(i);
    const std::uint64_t index = op.input_source(i).index();
    std::string name = op_layer_name(*producer);
    const bool always_by_output = !dynamic_shapes_ || always_by_output_type(*producer);
    if (producer->output_count() > 1 && always_by_output) name += output_suffix + std::to_string(index);
    if (core::type_info_record_is_castable(producer->node_type_info(), placeholder_op_type_info())) {
      result.push_back({std::string(), 0});
    } else if (query_mode_) {
      result.push_back({name, always_by_output ? 0 : index});
    } else {
      const auto found = primitive_ids_.find(name);
      if (found == primitive_ids_.end()) INFERIUM_THROW("The input ", name, " has no primitive");
      result.push_back({found->second, always_by_output ? 0 : index});
    }
  }
  return result;
}

void program_builder::add_primitive(const graph::node_base& op, primitive_ptr primitive,
                                    const std::vector<std::string>& aliases) {
  INFERIUM_CHECK(topology_ != nullptr, "Primitives are added only while a program is being built");
  INFERIUM_CHECK(primitive != nullptr, "an empty primitive cannot be added");
  primitive->source_op_name = op.given_name();
  primitive->source_op_type = op.type_name();
  if (device_config_get_two_state(config_, options::blob_mode) == two_state_option::first) {
    if (auto* place_holder = dynamic_cast<host_eval_primitive*>(primitive.get())) {
      const auto attribute = op.attributes().find(weights_place_type_info().to_text());
      if (attribute != op.attributes().end()) {
        const weights_place& place = attribute->second.as<weights_place>();
        place_holder->weights_size = place.size;
        place_holder->weights_offset = place.offset;
      }
    }
  }
  const std::string type = primitive->type_text();
  const bool by_type = type != "data" && type != "input_layout";
  const std::string layer = op_layer_name(op);
  const std::string id = primitive->id;
  primitive_ids_[layer] = id;
  const std::string own = layer + own_id_suffix;
  const bool own_suffix = id.size() >= 6 && id == own;
  if (layer != id) {
    primitive_ids_[id] = id;
    if (!own_suffix) primitive->source_op_type = type;
  }
  if (device_config_get_bool(config_, options::profiling) && by_type) {
    profiling_ids_.push_back(id);
    add_profiling_entry(*primitive);
  }
  for (const std::string& alias : aliases) primitive_ids_[alias] = id;
  topology_->add(std::move(primitive));
}

void program_builder::add_profiling_entry(const device_primitive& primitive) {
  primitive_profiling_entry& entry = profiling_entries_[primitive.id];
  entry.id = primitive.id;
  entry.type_text = primitive.source_op_type;
  entry.status = 2;
  entry.flag = false;
  entry.counter_a = 0;
  entry.counter_b = 0;
  entry.source_op_name = primitive.source_op_name;
}

bool program_builder::is_op_supported(const std::shared_ptr<graph::node_base>& op) {
  query_mode_ = true;
  new_topology();
  if (!device_supports_op(*op)) return false;
  dynamic_shapes_ = needs_dynamic_shape_handling(*op);
  try {
    create_op(op);
  } catch (...) {
    drop_topology();
    query_mode_ = false;
    throw;
  }
  drop_topology();
  query_mode_ = false;
  return true;
}

void program_builder::check_input_count(const graph::node_base& op,
                                        std::initializer_list<std::uint64_t> allowed) const {
  for (std::uint64_t n : allowed) {
    if (op.input_count() == n) return;
  }
  const core::type_info_record& type = op.node_type_info();
  INFERIUM_THROW("Wrong number of inputs (", op.input_count(), ") of operation ", op.given_name(),
                 " of type ", type.name ? type.name : "", " (version ", type.version ? type.version : "",
                 ")");
}

std::int64_t program_builder::parameter_index(const graph::node_base& node) const {
  if (query_mode_ && source_model_ == nullptr) return 0;  // a support test places nothing
  INFERIUM_CHECK(source_model_ != nullptr, "The light program builder has no model");
  return source_model_->parameter_index(&node);
}

std::uint64_t program_builder::result_index(const graph::output_port& port) const {
  if (query_mode_ && source_model_ == nullptr) return 0;
  INFERIUM_CHECK(source_model_ != nullptr, "The light program builder has no model");
  return source_model_->result_for_output(port);
}

void program_builder::new_topology() { topology_ = std::make_shared<device_topology>(); }
void program_builder::drop_topology() { topology_.reset(); }

}  // namespace inferium::gfx
