/*
 * Carries a compiled graph from its driver handle to a state in which requests can run it, and
 * writes its blob out again. Initialization reads the argument records, makes the command queue
 * and then prepares the graph on the device; it runs in the constructor or later, as the options
 * say. Requests take queues of their own, made with the settings that initialization saved, so it
 * has to come first. An export gets the bytes from the derived class, writes them, and then lets
 * that class give memory back. The driver kind asks the driver for its blob and may drop an
 * imported one after initialization, while the plugin kind exports the blob it keeps.
 */
#include "inferium/level_zero/compiled_graph.hpp"

#include "inferium/core/errors.hpp"
#include "inferium/compute/kernels/stored_packings.hpp"
#include "inferium/host/files/checksum_trailer.hpp"
#include "inferium/level_zero/packed_blob_format.hpp"
#include "inferium/level_zero/file_backed_memory.hpp"
#include "inferium/level_zero/graph_initialization.hpp"
#include "inferium/level_zero/result_codes.hpp"

namespace inferium::level_zero {
namespace {

constexpr std::string_view driver_graph_logger_name = "driver_grph";
constexpr std::string_view plugin_graph_logger_name = "plugin_grph";
// A logger name of another length stops the build here.
static_assert(driver_graph_logger_name.size() == 11 && plugin_graph_logger_name.size() == 11);

// Deferral wins over the count: a count of 1 without deferral initializes at once, while a count
// of 0, or any count with deferral, leaves it to a later call of initialize.
bool initialize_at_construction(const compiled_graph_options& options) {
  return options.eager_init_count != 0 && !options.defer_initialization;
}

}  // namespace

// An empty blob gives the seed itself, 1171117. A single byte 2 gives 1171117 * 129 + 2 =
// 151074095, still below the 32-bit wrap.
uint32_t blob_checksum(const uint8_t* data, uint64_t size) {
  return host::blob_checksum_update(host::blob_checksum_seed, data, size);
}

// The enumeration's underlying type is int64_t, so the cast is defined for every option value and
// an unlisted one ends at the error: 1 gives the normal priority, 3 throws.
ze_command_queue_priority_t queue_priority_from_model_priority(int64_t value) {
  switch (static_cast<model_priority_level>(value)) {
    case model_priority_level::low:
      return ZE_COMMAND_QUEUE_PRIORITY_PRIORITY_LOW;
    case model_priority_level::medium:
      return ZE_COMMAND_QUEUE_PRIORITY_NORMAL;
    case model_priority_level::high:
      return ZE_COMMAND_QUEUE_PRIORITY_PRIORITY_HIGH;
    default:
      break;
  }
  INFERIUM_THROW("The model priority ", value, " has no command queue priority");
}

// Works as the priority mapping does: 1 gives the background type, while 2 or a negative value
// matches no case and throws.
ze_command_queue_workload_type_t workload_type_from_option(int64_t value) {
  switch (static_cast<workload_type_level>(value)) {
    case workload_type_level::default_workload:
      return ZE_WORKLOAD_TYPE_DEFAULT;
    case workload_type_level::background:
      return ZE_WORKLOAD_TYPE_BACKGROUND;
    default:
      break;
  }
  INFERIUM_THROW("The workload type ", value, " is not one the command queue knows");
}

// Both derived classes come through here. The steps replace what an earlier call left, so the call
// may be repeated, and a failing step throws with the later ones not done.
void compiled_graph_base::initialize_on_device(const graph_extension_wrapper& wrapper,
                                               const compiled_graph_options& options, const logger& log) {
  if (logger_enabled(log, 3)) {
    log_line(log, 3, "Initializing the compiled graph");
    log_line(log, 3, "Reading the graph's arguments");
  }
  ze_graph_properties_t properties{};
  properties.stype = ZE_STRUCTURE_TYPE_GRAPH_PROPERTIES;
  const auto get = wrapper.entry<ze_pfnGraphGetProperties_ext_t>(wrapper.record().entries.pfnGetProperties);
  int32_t result = get(handle, &properties);
  if (result != ZE_RESULT_SUCCESS) wrapper.raise_extension_error(__LINE__, "pfnGetProperties", result);
  // The records gather in local lists, so a failed argument query leaves the members as they were.
  std::vector<graph_argument_record> inputs;
  std::vector<graph_argument_record> outputs;
  const auto get_argument = wrapper.entry<ze_pfnGraphGetArgumentProperties3_ext_t>(
      wrapper.record().entries.pfnGetArgumentProperties3);
  for (uint32_t i = 0; i < properties.numGraphArgs; ++i) {
    graph_argument_record record{};
    record.properties.stype = ZE_STRUCTURE_TYPE_GRAPH_ARGUMENT_PROPERTIES;
    // Splitting the arguments into two lists loses their place in the graph, so each record keeps
    // its own. With arguments input, output, input, the input records hold 0 and 2 and the output
    // record holds 1.
    record.index = i;
    result = get_argument(handle, i, &record.properties);
    if (result != ZE_RESULT_SUCCESS)
      wrapper.raise_extension_error(__LINE__, "pfnGetArgumentProperties3", result);
    (record.properties.type != ZE_GRAPH_ARGUMENT_TYPE_INPUT ? outputs : inputs).push_back(record);
  }
  // The lists stay as long as the graph does and do not grow again, so their spare capacity can
  // go.
  inputs.shrink_to_fit();
  outputs.shrink_to_fit();
  input_records = std::move(inputs);
  output_records = std::move(outputs);

  const auto& state = wrapper.state();
  ze_device_properties_t device_properties{};
  device_properties.stype = ZE_STRUCTURE_TYPE_DEVICE_PROPERTIES;
  INFERIUM_ZE_CHECK("zeDeviceGetProperties", zeDeviceGetProperties(state->device, &device_properties));
  const uint32_t ordinal = find_compute_queue_ordinal(state->device, device_properties);
  // An unknown priority throws here, while the previous queue is still in place.
  const ze_command_queue_priority_t priority = queue_priority_from_model_priority(options.model_priority);
  // The graph lets go of its old queue before it asks for a new one. If the creation then throws,
  // the queue stays null and make_request_queue refuses to work.
  queue.reset();
  queue = std::shared_ptr<command_queue>(
      create_command_queue(state, priority, ordinal, options.queue_extension.value_or(false)));
  // Without the option the queue keeps the mode it was created with.
  if (options.workload_type) queue->apply_mode(*options.workload_type);
  // make_request_queue builds from these saved values, since it is given no options. They are set
  // only once the graph's own queue exists.
  queue_state_ = state;
  queue_priority_ = priority;
  queue_ordinal_ = ordinal;
  queue_extension_ = options.queue_extension.value_or(false);
  // The list holds weak references, so clearing it ends no queue that a request still holds; mode
  // changes reach the request queues made from here on.
  request_queues_.clear();
  initialize_graph(wrapper, handle);
  if (logger_enabled(log, 3)) log_line(log, 3, "Compiled graph initialized");
}

std::shared_ptr<command_queue> compiled_graph_base::make_request_queue() {
  INFERIUM_CHECK(queue != nullptr, "the compiled graph has no command queue; it was not initialized");
  // A request's submissions run on the thread that submits them: its asynchronous runs have a
  // thread of their own, and a blocking run goes without hand-offs to a worker and back.
  std::shared_ptr<command_queue> made(
      create_command_queue(queue_state_, queue_priority_, queue_ordinal_, queue_extension_, true));
  // The mode comes from the graph's queue rather than from the options, so a change made through
  // apply_mode_to_queues carries over to queues made later. A negative mode is not passed on.
  if (queue->mode() >= 0) made->apply_mode(queue->mode());
  // Queues of requests that are gone leave the list as new ones come.
  std::erase_if(request_queues_, [](const std::weak_ptr<command_queue>& q) { return q.expired(); });
  // The request owns its queue; a strong reference here would keep the queue alive after the
  // request has gone.
  request_queues_.push_back(made);
  return made;
}

void compiled_graph_base::apply_mode_to_queues(int64_t value) {
  if (queue) queue->apply_mode(value);
  for (const std::weak_ptr<command_queue>& weak : request_queues_) {
    // Locking holds the queue for the length of the call, even if its request ends meanwhile; an
    // expired entry is skipped.
    if (const std::shared_ptr<command_queue> q = weak.lock()) q->apply_mode(value);
  }
}

void compiled_graph_base::export_blob_with_packings(std::ostream& out) {
  std::vector<uint8_t> scratch;
  // The address may point into `scratch`, which therefore has to live until after_export has
  // returned.
  const auto [address, size] = exported_bytes(scratch);
  // The head and its zeros, the device's blob, the zeros up to the packed weights.
  std::vector<char> head(packed_blob_device_at(packed_blob_version), 0);
  // The buffer was filled with zeros, so whatever the head does not set is written as zero.
  write_packed_blob_head(head.data(), size);
  out.write(head.data(), static_cast<std::streamsize>(head.size()));
  write_blob(out, address, size, export_logger());
  // The padding is what lies between the blob's end and the section. If the blob began at 4096,
  // took 10000 bytes and the section began at 16384, 2288 zeros would fill the gap. The sizes are
  // unsigned, so the section's position must not be below the blob's end.
  const std::vector<char> zeros(packed_blob_section_at(packed_blob_version, size) - head.size() - size, 0);
  out.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
  // The section follows the device's blob; an import reads it into memory of its own, so its
  // positions count from its own first byte.
  compute::dnnl_conv::write_stored_packings(
      [&out](const void* bytes, std::uint64_t n) {
        out.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(n));
      },
      0, {{address, size}});
  // This comes last because both the blob's writing and the search for its packings are given
  // these bytes.
  after_export(address, size);
}

void compiled_graph_base::write_blob(std::ostream& out, const uint8_t* data, uint64_t size,
                                     const logger& log) {
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  // A failed write is logged and raises no error of its own; the stream's state tells the caller.
  if (!out) {
    log_line(log, 0, "Writing the compiled blob failed");
    return;
  }
  // The checksum passes over the whole blob once more, so it is taken only when the message will
  // be logged.
  if (logger_enabled(log, 2)) {
    log_line(log, 2,
             format_printf("Exported blob: %llu bytes, checksum 0x%x", static_cast<unsigned long long>(size),
                           blob_checksum(data, size)));
    log_line(log, 2, "Compiled blob exported");
  }
}

// ---------------------------------------------------------------------------------------------

driver_compiled_graph::driver_compiled_graph(std::shared_ptr<graph_extension_wrapper> wrapper,
                                             std::shared_ptr<level_zero_device_state> state,
                                             ze_graph_handle_t graph, network_metadata data,
                                             const compiled_graph_options& options,
                                             compiled_blob_bytes kept_blob)
    : compiled_graph_base(graph, std::move(data), std::move(kept_blob)),
      wrapper_(std::move(wrapper)),
      state_(std::move(state)),
      log_(logger_init(driver_graph_logger_name, options.log_level)) {
  // The other methods of this class use the wrapper without a check and rely on this one.
  if (wrapper_ == nullptr)
    core::throw_general_error(__FILE__, __LINE__, "A driver-compiled graph needs the graph extension");
  // The members, the logger included, are ready by now, so the constructor may call initialize.
  // The class is final, so the call cannot land in an override further down.
  if (initialize_at_construction(options)) {
    initialize(options);
  } else if (logger_enabled(log_, 2)) {
    log_line(log_, 2, "Initialization of the compiled graph is deferred");
  }
}

driver_compiled_graph::~driver_compiled_graph() {
  // The handle is destroyed in the destructor's body, while `wrapper_` still exists. It is cleared
  // only when the driver reports success, which is 0.
  if (handle != nullptr && wrapper_->graph_destroy_handle(handle) == 0) handle = nullptr;
}

void driver_compiled_graph::initialize(const compiled_graph_options& options) {
  initialize_on_device(*wrapper_, options, log_);
  blob_released_ = false;
  // The blob can go only after initialize_on_device has succeeded. A freshly compiled graph comes
  // with an empty blob and skips this, and so does an extension older than 1.8, such as 1.7.
  if (!blob.empty() && wrapper_->version() >= make_version(1, 8) && !options.keep_imported_blob) {
    uint32_t stages = 0;
    // A failed stage query keeps the blob.
    if (read_graph_init_stages(*wrapper_, handle, stages) && (stages & ZE_GRAPH_STAGE_INITIALIZE) != 0) {
      // This drops the graph's own share; the bytes stay in memory while another holder has them.
      blob.reset();
      if (logger_enabled(log_, 3)) log_line(log_, 3, "The imported blob is released");
      blob_released_ = true;
    }
  }
}

std::pair<const uint8_t*, uint64_t> driver_compiled_graph::exported_bytes(std::vector<uint8_t>& scratch) {
  // A graph whose blob was released refuses here, before the driver is asked.
  if (blob_released_) {
    core::throw_general_error(__FILE__, __LINE__,
                              "The compiled blob was released after initialization and cannot be exported");
  }
  // The driver gives the bytes, not the `blob` member, so a graph compiled in this process, which
  // keeps no blob, can be exported too.
  const uint8_t* address = nullptr;
  uint64_t size = 0;
  wrapper_->graph_compiled_blob(handle, scratch, address, size);
  return {address, size};
}

// A blob in a map of a file gives back the pages that the export read: the plan holds its packed
// weights, and what reads the blob later reads them again from the file.
void driver_compiled_graph::after_export(const uint8_t* data, uint64_t size) {
  release_file_map_pages(data, size);
}

void driver_compiled_graph::export_blob(std::ostream& out) {
  std::vector<uint8_t> scratch;
  const auto [address, size] = exported_bytes(scratch);
  write_blob(out, address, size, log_);
  after_export(address, size);
}

void driver_compiled_graph::set_argument_value(uint32_t index, const void* address) {
  wrapper_->graph_set_argument_value(handle, index, address);
}

std::vector<uint8_t> driver_compiled_graph::process_profiling(const std::vector<uint8_t>&,
                                                              const std::string&) {
  core::throw_general_error(__FILE__, __LINE__,
                            "A graph compiled by the driver has no compiler object to ask");
}

// ---------------------------------------------------------------------------------------------

plugin_compiled_graph::plugin_compiled_graph(std::shared_ptr<graph_extension_wrapper> wrapper,
                                             compiler_pair compiler,
                                             std::shared_ptr<level_zero_device_state> state,
                                             ze_graph_handle_t graph, network_metadata data,
                                             compiled_blob_bytes kept_blob,
                                             const compiled_graph_options& options)
    : compiled_graph_base(graph, std::move(data), std::move(kept_blob)),
      wrapper_(std::move(wrapper)),
      state_(std::move(state)),
      compiler_(std::move(compiler)),
      log_(logger_init(plugin_graph_logger_name, options.log_level)) {
  // Unlike the driver kind, this one accepts a null wrapper: initialize then returns at once and
  // the graph serves for export and profiling only.
  if (initialize_at_construction(options)) {
    initialize(options);
  } else if (logger_enabled(log_, 2)) {
    log_line(log_, 2, "Initialization of the compiled graph is deferred");
  }
}

plugin_compiled_graph::~plugin_compiled_graph() {
  if (handle != nullptr && wrapper_ != nullptr && wrapper_->graph_destroy_handle(handle) == 0)
    handle = nullptr;
}

void plugin_compiled_graph::initialize(const compiled_graph_options& options) {
  // Without a device the queue stays null, and make_request_queue reports that.
  if (wrapper_ == nullptr || handle == nullptr) return;
  initialize_on_device(*wrapper_, options, log_);
}

void plugin_compiled_graph::export_blob(std::ostream& out) {
  // The kept bytes are written as they are, with no call to the driver, so this works without a
  // device.
  write_blob(out, blob.data(), blob.size(), log_);
}

void plugin_compiled_graph::set_argument_value(uint32_t index, const void* address) {
  if (wrapper_ == nullptr)
    core::throw_general_error(__FILE__, __LINE__, "The compiled graph has no device to bind arguments on");
  wrapper_->graph_set_argument_value(handle, index, address);
}

std::vector<uint8_t> plugin_compiled_graph::process_profiling(const std::vector<uint8_t>& raw,
                                                              const std::string& options) {
  // Profiling needs the compiler object and the kept blob, but neither the wrapper nor the handle.
  INFERIUM_CHECK(compiler_.compiler != nullptr, "The compiled graph has no compiler object");
  return compiler_.compiler->process_profiling(raw, blob.data(), blob.size(), options);
}

}  // namespace inferium::level_zero
