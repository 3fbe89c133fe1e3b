// Compiling, importing and querying on the device plugin: the per-call option set built from the
// plugin's options and the caller's properties, the platform and execution-mode completion, the
// model compiler chosen by the compiler type, and the executable model around its result.
#include "inferium/plugin/model_compile.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <istream>
#include <limits>
#include <sstream>
#include <utility>

#include "inferium/compute/kernels/stored_packings.hpp"
#include "inferium/core/element_storage.hpp"
#include "inferium/core/errors.hpp"
#include "inferium/core/memory_errors.hpp"
#include "inferium/core/tensor.hpp"
#include "inferium/dispatcher/compile_keys.hpp"
#include "inferium/dispatcher/compiled_model_base.hpp"
#include "inferium/dispatcher/model_port_names.hpp"
#include "inferium/dispatcher/model_reading.hpp"
#include "inferium/dispatcher/typed_reads.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_editing.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/host/files/checksum_trailer.hpp"
#include "inferium/level_zero/compiled_blob_bytes.hpp"
#include "inferium/level_zero/compiler_adapters.hpp"
#include "inferium/level_zero/packed_blob_format.hpp"
#include "inferium/plugin/device_plugin.hpp"
#include "inferium/plugin/executable_model.hpp"
#include "inferium/plugin/level_zero_catalog_backend.hpp"
#include "inferium/plugin/options/option_getter.hpp"
#include "inferium/plugin/options/plugin_options.hpp"
#include "inferium/plugin/options/program_options.hpp"
#include "inferium/plugin/options/property_value_types.hpp"
#include "inferium/plugin/program_build/device_rewrite_pipeline.hpp"

namespace inferium::plugin {

namespace {

std::atomic<std::uint32_t> model_counter{0};
// Constant-initialised, so a routine registered from another library-load initialiser is kept
// whichever initialiser runs first.
std::atomic<execution_graph_model_maker> registered_graph_maker{nullptr};

constexpr std::string_view sinks_line =
    "The model has sink nodes: the execution mode is switched to PIPELINE for this compile.";
constexpr std::string_view compile_line = "Compiling the model";
constexpr std::string_view compiler_line = "Creating the model compiler";

void set_one(option_set& options, std::string_view name, const std::string& text) {
  option_set_apply_string_map(options, property_map_from_pairs({{std::string(name), text}}),
                              option_mode::both);
}

std::shared_ptr<level_zero::level_zero_device_lister> active_level_zero_lister(const device_catalog& catalog,
                                                                               bool& is_level_zero_name) {
  auto backend = catalog.active_backend();
  is_level_zero_name = false;
  if (!backend.get()) return nullptr;
  is_level_zero_name = backend->backend_name() == level_zero::level_zero_device_lister::backend_name();
  auto* lister = dynamic_cast<level_zero_catalog_lister*>(backend.get());
  return lister ? lister->lister() : nullptr;
}

// Resolves the platform, writes it back and looks the device up.
std::shared_ptr<backend_device> resolve_platform(const device_catalog& catalog, option_set& options,
                                                 std::string& platform, bool look_up) {
  const std::string id = get_typed_option<device_id_option>(options);
  platform = catalog.resolve_device_id(get_typed_option<platform_option>(options), id);
  std::shared_ptr<backend_device> device = look_up ? catalog.get_device(id) : nullptr;
  set_one(options, platform_option::key, platform);
  return device;
}

std::uint32_t next_model_number() { return model_counter.fetch_add(1); }

// The model that the compiled model's ports are built from: building them adds tensor names to the
// ports they are built from in a model of the version that names its tensors that way, so such a
// model is copied first and the caller's is not changed; any other model is only read, as it is.
std::shared_ptr<graph::model> model_for_ports(const std::shared_ptr<graph::model>& model) {
  const bool names_added =
      dispatcher::model_has_attribute(*model, dispatcher::model_version_attribute) &&
      dispatcher::any_as_int64(dispatcher::model_attribute(*model, dispatcher::model_version_attribute)) ==
          dispatcher::tensor_names_model_version;
  return names_added ? graph::model_clone(*model) : model;
}

}  // namespace

std::uint32_t model_counter_value() { return model_counter.load(); }

execution_graph_model_maker set_execution_graph_model_maker(execution_graph_model_maker maker) {
  return registered_graph_maker.exchange(maker);
}

dispatcher::compiled_model_ptr make_execution_graph_model(const std::shared_ptr<graph::model>& model,
                                                          const std::shared_ptr<device_plugin>& plugin,
                                                          const core::property_map& properties) {
  const execution_graph_model_maker maker = registered_graph_maker.load();
  INFERIUM_CHECK(
      maker != nullptr,
      "Compiling to an execution graph needs the runtime: no execution graph builder is registered");
  return maker(model, plugin, properties);
}

level_zero::compile_settings compile_settings_from(const option_set& options) {
  level_zero::compile_settings settings;
  settings.graph = compiled_graph_options_from(options);
  settings.compiler_parameters = get_typed_option<compiler_parameters_option>(options);
  settings.device_compiler_text = get_typed_option<device_compiler_text_option>(options);
  settings.program_creation_flag = get_typed_option<program_creation_flag_option>(options);
  return settings;
}

void check_option_combinations(bool feature, option_set& options) {
  if (!feature) {
    if (options.has_value(execution_mode_option::key) &&
        get_typed_option<execution_mode_option>(options) == 2) {
      INFERIUM_THROW("The execution mode SINGLE needs a device back-end that supports it");
    }
    set_one(options, execution_mode_option::key, std::string(execution_mode_words[1]));
  }
  if (!options.has_value(execution_mode_option::key)) {
    set_one(options, execution_mode_option::key, std::string(execution_mode_words[0]));
  }
}

std::unique_ptr<level_zero::compiler_adapter> make_model_compiler(device_plugin& plugin,
                                                                  const option_set& options) {
  const auto type = get_typed_option<compiler_type_option>(options);
  if (level_zero::logger_enabled(plugin.logger(), 3)) level_zero::log_line(plugin.logger(), 3, compiler_line);
  bool level_zero_name = false;
  auto lister = active_level_zero_lister(*plugin.catalog(), level_zero_name);
  if (type == 1) {
    if (!level_zero_name) INFERIUM_THROW("The driver compiler needs the Level Zero back-end");
    if (!lister) INFERIUM_THROW("The active back-end is not the Level Zero device lister");
    return std::make_unique<level_zero::driver_compiler_adapter>(lister->state());
  }
  if (type == 0) {
    return std::make_unique<level_zero::plugin_compiler_adapter>(level_zero_name && lister ? lister->state()
                                                                                           : nullptr);
  }
  INFERIUM_THROW("Unknown compiler type: ", type);
}

dispatcher::compiled_model_ptr device_plugin::compile_model(const dispatcher::model_ptr& model,
                                                            const core::property_map& properties) {
  INFERIUM_CHECK(model, "Compiling needs a model");
  core::property_map copy = properties;
  const std::string direct_key(compile_execution_graph_option::key);
  if (auto found = copy.find(direct_key); found != copy.end()) {
    if (core::any_as_bool(found->second)) {
      if (copy.count(std::string(device_compiler_text_option::key)) ||
          !get_typed_option<device_compiler_text_option>(options_copy()).empty()) {
        INFERIUM_THROW("Compiling to an execution graph does not take a device compiler text");
      }
      // An expired self reference is the standard bad-weak-pointer error.
      auto self = std::dynamic_pointer_cast<device_plugin>(shared_from_this());
      INFERIUM_CHECK(self, "The compiling plugin is not the device plugin");
      return make_execution_graph_model(graph::model_clone(*model), self, copy);
    }
    copy.erase(found);
  }
  const auto texts = properties_to_text_map(copy);
  option_set options = options_copy();
  make_options_with_config(options, options_copy(), texts, option_mode::both);
  apply_log_level_early(texts);
  if (!get_typed_option<device_compiler_text_option>(options).empty() &&
      get_typed_option<compiler_type_option>(options) == 0) {
    INFERIUM_THROW("A device compiler text needs the driver compiler");
  }
  std::string platform;
  auto device = resolve_platform(*catalog_, options, platform, true);
  check_option_combinations(catalog_->has_feature_a(), options);
  if (!model->sinks().empty()) {
    if (get_typed_option<execution_mode_option>(options) == 2) {
      INFERIUM_THROW("A model with sink nodes cannot run in the execution mode SINGLE");
    }
    if (level_zero::logger_enabled(logger(), 2)) level_zero::log_line(logger(), 2, sinks_line);
    set_one(options, execution_mode_option::key, std::string(execution_mode_words[1]));
  }
  // The device-reported values apply only to a back-end of another name than Level Zero's.
  if (device && strip_device_name_prefix(platform) == device->device_name() &&
      queries().backend_name() == "LEVEL_ZERO") {
    if (!options.has_value(device_value_a_option::key)) {
      set_one(options, device_value_a_option::key, std::to_string(device->get_value_a()));
    }
    if (!options.has_value(device_value_b_option::key)) {
      set_one(options, device_value_b_option::key, std::to_string(device->get_value_b()));
    }
  }
  auto compiler = make_model_compiler(*this, options);
  if (level_zero::logger_enabled(logger(), 3)) level_zero::log_line(logger(), 3, compile_line);
  // The compiler works on its own copy: compiling may change the model it is given. The copy is
  // simplified first; the executable model keeps the caller's ports.
  auto to_compile = graph::model_clone(*model);
  run_device_simplification_pipeline(to_compile);
  auto compiled = compiler->compile(std::move(to_compile), compile_settings_from(options));
  auto self = std::dynamic_pointer_cast<device_plugin>(shared_from_this());
  // A copy of the caller's model for the ports, where one is needed, is made only now: it is not
  // held while the model compiles.
  auto result = std::make_shared<executable_model>(model_for_ports(model), self, device, compiled, options);
  // The compiled model answers with the ports of what it compiled, as an imported one does: it does
  // not keep the model its ports were built from (the caller's or a copy sharing its constants,
  // which the compiled model holds in its own form), so the caller's model can be released and its
  // memory go back.
  result->keep_ports_model(
      rebuild_model_ports_from_descriptions(compiled->metadata.inputs, compiled->metadata.outputs));
  next_model_number();
  return result;
}

std::uint64_t stream_remaining_size(std::istream& stream) {
  if (!stream.good()) INFERIUM_THROW("The stream of the compiled model cannot be read");
  const auto current = stream.tellg();
  stream.seekg(0, std::ios::end);
  const auto end = stream.tellg();
  stream.seekg(current);
  if (current < 0 || end < 0 || !stream.good())
    INFERIUM_THROW("The stream of the compiled model cannot seek");
  if (end < current) {
    std::ostringstream message;
    message << "The stream ends at " << end << " before its position " << current << " .";
    INFERIUM_THROW(message.str());
  }
  return static_cast<std::uint64_t>(end - current);
}

dispatcher::query_result device_plugin::query_model(const dispatcher::model_ptr& model,
                                                    const core::property_map& properties) const {
  INFERIUM_CHECK(model, "Querying needs a model");
  auto& self = const_cast<device_plugin&>(*this);
  const auto texts = properties_to_text_map(properties);
  option_set options = options_copy();
  make_options_with_config(options, options_copy(), texts, option_mode::compile_time);
  self.logger().level = get_typed_option<log_level_option>(options);
  std::string platform;
  resolve_platform(*catalog_, options, platform, false);
  auto compiler = make_model_compiler(self, options);
  return compiler->query(model, compile_settings_from(options));
}

}  // namespace inferium::plugin

namespace inferium::plugin {

namespace {

bool excluded(const level_zero::graph_io_descriptor& d) {
  return d.is_state_input || d.is_state_output || d.is_shape_tensor || d.is_state_reset;
}

const std::string& node_name_of(const level_zero::graph_io_descriptor& d) {
  return d.debug_name.empty() ? d.name : d.debug_name;
}

// Placeholders of at least this many bytes take their values from zero_pages_allocator.
constexpr std::uint64_t zero_pages_placeholder_bytes = std::uint64_t{1} << 16;

// The memory of an output's placeholder values, which nothing but a reader of zeros uses: a
// private anonymous map, whose pages read as zeros from the system's one zero page until they are
// written. A compiled model keeps the placeholders for its whole life, and a heap block of an
// output's size would hold as much memory as the output (a 2 GiB output: 2 GiB more resident).
class zero_pages_allocator final : public core::allocator_impl {
 public:
  const void* address_of() const override { return this; }
  const std::type_info& type_identity() const override { return typeid(zero_pages_allocator); }
  void* allocate(std::uint64_t bytes, std::uint64_t) override {
    if (bytes == 0) return nullptr;
    void* map =
        ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (map == MAP_FAILED) INFERIUM_OUT_OF_MEMORY(bytes, " for the placeholder of an output");
    return map;
  }
  void deallocate(void* pointer, std::uint64_t bytes, std::uint64_t) override {
    if (pointer != nullptr) ::munmap(pointer, bytes);
  }
  // Any map is released the same way.
  bool is_equal(const allocator_impl& other) const override {
    return other.type_identity() == typeid(zero_pages_allocator);
  }
};

// The placeholder producer of an output: a constant of zeros of the output's type and lengths.
std::shared_ptr<graph::constant_node> placeholder_of(core::element_type type,
                                                     const core::static_shape& lengths) {
  std::uint64_t count = 1;
  bool overflow = false;
  for (const std::uint64_t length : lengths)
    overflow = overflow || __builtin_mul_overflow(count, length, &count);
  // Text elements are objects of their own; a count past 64 bits is the heap constant's error.
  if (overflow || type == core::element_type_string ||
      core::element_storage_bytes(type, count) < zero_pages_placeholder_bytes)
    return std::make_shared<graph::constant_node>(true, type, lengths);
  static const core::allocator_handle zero_pages(std::make_shared<zero_pages_allocator>(), nullptr);
  return std::make_shared<graph::constant_node>(core::tensor_handle_allocate(type, lengths, zero_pages));
}

// The ports of an imported model are rebuilt from the descriptors the device read from the blob,
// with a placeholder producer of each output's shape: a shape whose buffer could not be sized in 64
// bits (at most 8 bytes an element) is refused before anything is allocated for it.
void check_descriptor_sizes(const std::vector<level_zero::graph_io_descriptor>& descriptors) {
  constexpr std::uint64_t max_elements = std::numeric_limits<std::uint64_t>::max() / 8;
  for (const auto& d : descriptors) {
    for (const core::partial_shape* shape : {&d.shape, d.second_shape ? &*d.second_shape : nullptr}) {
      if (shape == nullptr || !core::partial_shape_is_static(*shape)) continue;
      std::uint64_t elements = 1;
      for (const std::uint64_t length : core::partial_shape_to_lengths(*shape)) {
        if (length != 0 && elements > max_elements / length) {
          INFERIUM_THROW("The compiled model gives ", d.name, " the shape ",
                         core::partial_shape_to_text(*shape), ", whose size does not fit 64 bits");
        }
        elements *= length;
      }
    }
  }
}

void read_exactly(std::istream& stream, void* into, std::uint64_t size) {
  if (size == 0) return;
  stream.read(static_cast<char*>(into), static_cast<std::streamsize>(size));
  if (stream.fail() || stream.bad() || static_cast<std::uint64_t>(stream.gcount()) != size)
    INFERIUM_THROW("Reading the compiled model from the stream failed");
}

// The device's blob of an exported blob, and the packings stored after it (none in an export of
// the earlier form, which is the device's blob alone).
struct imported_blob {
  level_zero::compiled_blob_bytes device_blob;
  compute::dnnl_conv::packed_weights_cache::stored_packings packings;
};

// Reads and sums `n` bytes of the stream that hold nothing (the zeros of an export's form 2).
void skip_summed(std::istream& stream, std::uint64_t n, std::uint32_t& carried) {
  std::uint8_t piece[4096];
  while (n > 0) {
    const std::uint64_t k = std::min<std::uint64_t>(n, sizeof piece);
    read_exactly(stream, piece, k);
    carried = host::blob_checksum_update(carried, piece, k);
    n -= k;
  }
}

// Reads the rest of the stream once: the device's blob into the memory the device keeps (not
// filled first; a large one in a temporary file whose pages the device maps again), the packings
// into memory of their own in the same way, which the plan's kernels keep and read in place. The checksum
// over both is taken as the pieces are read and verified before any field but the device blob's size and the
// form (which only split the bytes) is looked at. The memory is the import's own even where the
// stream reads a file (of the compiled-model cache): a change to the file later changes no model.
imported_blob read_imported_blob(std::istream& stream) {
  const std::uint64_t size = stream_remaining_size(stream);
  if (size > std::numeric_limits<std::size_t>::max() / 2)
    INFERIUM_THROW("The compiled model is too large: ", size);
  imported_blob blob;
  std::uint8_t head[level_zero::packed_blob_head_size] = {};
  const std::uint64_t head_bytes = std::min<std::uint64_t>(size, level_zero::packed_blob_head_size);
  read_exactly(stream, head, head_bytes);
  std::uint32_t carried = host::blob_checksum_update(host::blob_checksum_seed, head, head_bytes);
  std::uint32_t version = 0;
  std::uint64_t device_size = 0;
  if (!level_zero::read_packed_blob_head(head, head_bytes, version, device_size)) {
    // The earlier form: the head's bytes belong to the device's blob, which ends in the trailer.
    // They are read again from the stream's start, so the device's blob is read into one memory.
    if (head_bytes < level_zero::packed_blob_head_size) {
      const std::uint64_t covered = host::checked_size_before_trailer(head, head_bytes, "compiled model");
      blob.device_blob = std::vector<std::uint8_t>(head, head + covered);
      return blob;
    }
    stream.seekg(-static_cast<std::streamoff>(head_bytes), std::ios::cur);
    if (!stream.good()) INFERIUM_THROW("The stream of the compiled model cannot seek");
    // The trailer is read with the device's blob and cut off once it is checked.
    std::uint32_t checksum = host::blob_checksum_seed;
    const std::uint64_t summed = size < host::checksum_trailer_size ? 0 : size - host::checksum_trailer_size;
    level_zero::compiled_blob_bytes bytes =
        level_zero::read_compiled_blob_bytes(stream, size, checksum, summed);
    const std::uint64_t covered =
        summed +
        host::checked_size_before_trailer(bytes.data() + summed, size - summed, "compiled model", checksum);
    bytes = bytes.first(covered);
    blob.device_blob = std::move(bytes);
    return blob;
  }
  // A form of 2 and later places the pieces on boundaries; a later form is refused below, once the
  // bytes are checked, and is read as form 2 up to then.
  const std::uint64_t device_at = level_zero::packed_blob_device_at(version);
  if (device_at > size) INFERIUM_THROW("The compiled model ends early: ", size, " bytes");
  skip_summed(stream, device_at - level_zero::packed_blob_head_size, carried);
  const std::uint64_t rest = size - device_at;
  if (device_size == 0 || device_size > rest) {
    INFERIUM_THROW("The compiled model names a device blob of ", device_size, " bytes; it holds ", rest);
  }
  blob.device_blob = level_zero::read_compiled_blob_bytes(stream, device_size, carried, device_size);
  const std::uint64_t section_at = level_zero::packed_blob_section_at(version, device_size);
  if (section_at > size) INFERIUM_THROW("The compiled model ends early: ", size, " bytes");
  skip_summed(stream, section_at - device_at - device_size, carried);
  // The section ends in the trailer, whose check takes the sum of every byte before it.
  const std::uint64_t section_size = size - section_at;
  const std::uint64_t summed =
      section_size < host::checksum_trailer_size ? 0 : section_size - host::checksum_trailer_size;
  const level_zero::compiled_blob_bytes section =
      level_zero::read_compiled_blob_bytes(stream, section_size, carried, summed);
  const std::uint64_t covered =
      summed + host::checked_size_before_trailer(section.data() + summed, section_size - summed,
                                                 "compiled model", carried);
  if (version != 1 && version != level_zero::packed_blob_version) {
    INFERIUM_THROW("The compiled model was exported in form ", version, "; this engine reads forms 1 to ",
                   level_zero::packed_blob_version, " and the device's blob alone");
  }
  blob.packings = compute::dnnl_conv::read_stored_packings(section.data(), covered, section.holder());
  return blob;
}

}  // namespace

std::shared_ptr<graph::model> rebuild_model_ports_from_descriptions(
    const std::vector<level_zero::graph_io_descriptor>& inputs,
    const std::vector<level_zero::graph_io_descriptor>& outputs) {
  graph::parameter_list parameters;
  for (const auto& d : inputs) {
    if (excluded(d)) continue;
    auto node = graph::make_graph_input_node(d.type, d.second_shape ? *d.second_shape : d.shape);
    node->set_given_name(node_name_of(d));
    node->output_port(0).set_names(d.tensor_names);
    parameters.push_back(node);
  }
  graph::result_list results;
  for (const auto& d : outputs) {
    if (excluded(d)) continue;
    const auto& shape = d.second_shape ? *d.second_shape : d.shape;
    // The placeholder producer has the port's shape, so that the result reports it; an output
    // without a static shape gets a one-element producer.
    const core::static_shape lengths =
        core::partial_shape_is_static(shape) ? core::partial_shape_to_lengths(shape) : core::static_shape{1};
    auto constant = placeholder_of(d.type, lengths);
    auto result = graph::make_result_node(constant->output_port(0));
    constant->output_port(0).set_names(d.tensor_names);
    result->set_given_name(node_name_of(d));
    results.push_back(result);
  }
  return graph::model::construct_results_parameters(results, parameters, "");
}

dispatcher::compiled_model_ptr device_plugin::import_model(std::istream& stream,
                                                           const core::property_map& properties) {
  // The dispatcher marks imports from its cache; the marker is no option of this plugin, but the
  // imported model reports it.
  core::property_map own = properties;
  bool loaded = false;
  if (const auto found = own.find(dispatcher::loaded_from_cache_key); found != own.end()) {
    loaded = core::any_as_bool(found->second);
    own.erase(found);
  }
  const auto texts = properties_to_text_map(own);
  option_set options = options_copy();
  make_options_with_config(options, options_copy(), texts, option_mode::run_time);
  logger().level = get_typed_option<log_level_option>(options);
  std::string platform;
  auto device = resolve_platform(*catalog_, options, platform, true);
  check_option_combinations(catalog_->has_feature_a(), options);
  if (!get_typed_option<quiet_import_option>(options) && level_zero::logger_enabled(logger(), 1)) {
    level_zero::log_line(logger(), 1,
                         "Importing a compiled model: the options of its compile are not checked against the "
                         "options given now.");
  }
  auto compiler = make_model_compiler(*this, options);
  imported_blob blob = read_imported_blob(stream);
  if (level_zero::logger_enabled(logger(), 3)) {
    level_zero::log_line(logger(), 3,
                         level_zero::format_printf("Read %llu bytes of the compiled model",
                                                   static_cast<unsigned long long>(blob.device_blob.size())));
  }
  std::shared_ptr<level_zero::compiled_graph_base> compiled;
  {
    // The plan that the device builds of the blob takes the packings stored with it.
    const compute::dnnl_conv::offered_packings stored(std::move(blob.packings));
    compiled = compiler->parse(std::move(blob.device_blob), compile_settings_from(options));
  }
  INFERIUM_CHECK(compiled, "The compiler gave no compiled network");
  check_descriptor_sizes(compiled->metadata.inputs);
  check_descriptor_sizes(compiled->metadata.outputs);
  compiled->metadata.name = "net" + std::to_string(next_model_number());
  auto model = rebuild_model_ports_from_descriptions(compiled->metadata.inputs, compiled->metadata.outputs);
  auto self = std::dynamic_pointer_cast<device_plugin>(shared_from_this());
  auto imported = std::make_shared<executable_model>(model, self, device, compiled, options);
  imported->set_loaded_from_cache(loaded);
  return imported;
}

}  // namespace inferium::plugin
