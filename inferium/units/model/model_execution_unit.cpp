/*
 * Obtains a compiled model once and then runs it directly on port memory. Initialise() takes the
 * model from source text, or from a blob with a fallback, checks its port counts, shapes the
 * output ports and creates the single request that later runs share. A run() waits out the
 * previous inference, maps the ports, wraps the mappings as tensors and starts the request. The
 * state of that inference lives in a pending_inference, shared between the instance and the task
 * given to the context, so either side can wait for it. Initialise() has to succeed first, since
 * run() without a request returns an error.
 */
#include "inferium/units/model/model_execution_unit.hpp"

#include <fmt/ranges.h>

#include <new>

#include "inferium/core/tensor.hpp"
#include "inferium/dispatcher/engine_core.hpp"
#include "inferium/units/framework/port_data_types.hpp"
#include "inferium/units/framework/port_wrapper_access.hpp"
#include "inferium/units/framework/unit_registry.hpp"
#include "inferium/units/framework/unit_status.hpp"
#include "inferium/units/model/model_acquisition.hpp"

namespace inferium::units {

namespace {

// The exact lengths pin these texts: a change of length in a header literal stops the build until
// the number here is changed too. size() leaves out the closing zero, so "timeout" counts 7.
static_assert(model_execution_key.size() == 23);
static_assert(model_execution_source_path.size() == 64);
static_assert(model_execution_field_names.size() == 253);
static_assert(model_execution_later_timeout_slot.size() == 7);
static_assert(model_execution_first_timeout_slot.size() == 19);

// The slot names here must match model_execution_field_names and the two timeout slot names,
// because entries are looked up by name in the context. The declared types matter too:
// sources_are_files is read with as_int32() and the timeouts with as_int64(). Adjacent literals
// join without a separator, so each piece before the last ends in its own space.
constexpr std::string_view description =
    "unit model_execution; about \"Runs a compiled model over the memory of its ports, no copy\"; "
    "input input_0; input input_1; input input_2; input input_3; "
    "output output_0; output output_1; output output_2; output output_3; "
    "int64 timeout = 1000; int64 first_timeout_in_ms = 30000; "
    "text device = \"ACC\"; text priority; text streams; text threads; text batch; text cache_mode; text "
    "weights; "
    "text blob; text fallback_weights; text fallback_model; int32 sources_are_files = 0; text model; "
    "text preprocessing; text compile_properties = \"{}\"; text performance_hint; text inference_precision; "
    "text scheduling_core; text log_level; text profiling; text spare_slot;";
static_assert(description.size() == 650);

// fmt fills in the index, so index 2 becomes input_2. Indexes 0 to 3 match the slots declared
// above and the limit model_execution_max_ports.
constexpr std::string_view input_slot_format = "input_{}";
static_assert(input_slot_format.size() == 8);
constexpr std::string_view output_slot_format = "output_{}";
static_assert(output_slot_format.size() == 9);

constexpr std::string_view initialise_name = "model_execution::initialise()";
static_assert(initialise_name.size() == 29);
constexpr std::string_view bind_name = "model_execution::bind_output_ports(ports)";
static_assert(bind_name.size() == 41);

constexpr std::string_view no_compiled_model_message = "the compiled model could not be obtained";
constexpr std::string_view too_many_inputs_message =
    "the model has more inputs than this unit handles ({}): it has {}";
static_assert(too_many_inputs_message.size() == 64);
constexpr std::string_view too_many_outputs_message =
    "the model has more outputs than this unit handles ({}): it gives {}";
static_assert(too_many_outputs_message.size() == 67);
constexpr std::string_view no_output_port_message = "no port for {}.";
static_assert(no_output_port_message.size() == 15);
constexpr std::string_view no_input_port_message = "input port unset";
static_assert(no_input_port_message.size() == 16);
constexpr std::string_view type_mismatch_message = "input port {} does not fit input {}.";
static_assert(type_mismatch_message.size() == 36);
constexpr std::string_view small_input_message = "input port shape {} is below input {}.";
static_assert(small_input_message.size() == 38);
constexpr std::string_view small_output_message = "output port {} holds fewer bytes than output {}";
constexpr std::string_view output_bound_message = "output {} is bound as {} on {} port bytes";
static_assert(output_bound_message.size() == 41);
constexpr std::string_view still_running_message =
    "the previous inference did not end after it was cancelled; its request cannot run again yet";
constexpr std::string_view cancelled_message = "inference passed its wait limit and was cancelled";
constexpr std::string_view fallback_message = "compiled blob import failed; compiling {} with weights {}";
constexpr std::string_view wrapper_message = "port memory cannot be wrapped";

std::string_view log_tag() { return source_base_name(model_execution_source_path); }

// Passes a failed call's status on together with the place of the failure. The path is the header
// constant, not __FILE__, and callers supply __LINE__ and the function text themselves.
unit_run_status failed_call(unit_run_status status, std::int32_t line, std::string_view function) {
  return failed_support_call(status, {model_execution_source_path, line, function});
}

// The result is null both when the slot has no entry and when its port is gone, so callers must
// test it. A pointer that is returned keeps the port alive for as long as the caller holds it.
std::shared_ptr<unit_port> port_of(unit_context& context, const std::string& slot) {
  std::shared_ptr<unit_entry> entry = context.entry(slot);
  return entry ? entry->port().lock() : nullptr;
}

// Joins extents for messages: {1, 3, 224, 224} gives 1x3x224x224, and an empty list gives an empty
// text.
std::string extents_text(const std::vector<std::int64_t>& extents) {
  return fmt::format("{}", fmt::join(extents, "x"));
}
std::string extents_text(const core::static_shape& extents) {
  return fmt::format("{}", fmt::join(extents, "x"));
}

}  // namespace

unit_run_status model_execution_unit::describe(unit_description& text) {
  return text.declare_unit_interface(description);
}

std::unique_ptr<unit_instance> model_execution_unit::create_instance() {
  // The nothrow form yields null instead of throwing when the allocation fails, so the caller can
  // receive an empty pointer.
  return std::unique_ptr<unit_instance>(new (std::nothrow) model_execution_instance());
}

model_execution_instance::model_execution_instance() {
  // Ties the comma-separated names to the members by position: device goes with members[0] and
  // spare_slot, the twentieth, with members[19]. Other methods use these positions as bare
  // numbers, so inserting or moving a name in the header shifts what the later text_of() indexes
  // read.
  named_field_list_init(parameters, model_execution_field_names, &members[0], &members[1], &members[2],
                        &members[3], &members[4], &members[5], &members[6], &members[7], &members[8],
                        &members[9], &members[10], &members[11], &members[12], &members[13], &members[14],
                        &members[15], &members[16], &members[17], &members[18], &members[19]);
}

model_execution_instance::~model_execution_instance() {
  // A destructor is noexcept by default, so an exception that got out of here would end the
  // process through std::terminate.
  try {
    finish_pending();
  } catch (...) {
    // A request that fails while it is waited for still lets the instance go.
  }
}

void model_execution_instance::finish_pending() {
  if (pending_) pending_->finish();
}

void model_execution_instance::bind_parameters(unit_context& context) {
  // The addresses are untyped, so the cast holds only while the constructor registers nothing but
  // shared_ptr<unit_entry> members. The loop stops at the shorter of the two lists. A member may
  // stay null, which text_of() turns into an empty text.
  for (std::size_t i = 0; i < parameters.names.size() && i < parameters.addresses.size(); ++i) {
    *static_cast<std::shared_ptr<unit_entry>*>(parameters.addresses[i]) = context.entry(parameters.names[i]);
  }
}

std::string model_execution_instance::text_of(std::size_t member) const {
  return members[member] ? members[member]->as_text() : std::string();
}

unit_run_status model_execution_instance::initialise(unit_context& context) {
  bind_parameters(context);
  std::shared_ptr<unit_entry> later = context.entry(model_execution_later_timeout_slot);
  std::shared_ptr<unit_entry> first = context.entry(model_execution_first_timeout_slot);
  // These two slots are not among the named fields, so they are read straight from the context. A
  // slot without an entry gives a limit of 0, not the default written in the description.
  later_timeout = later ? later->as_int64() : 0;
  first_timeout = first ? first->as_int64() : 0;
  run_count = 0;

  dispatcher::core_handle core = dispatcher::core_create("");
  model_source_settings settings;
  settings.sources_are_files = members[10] && members[10]->as_int32() != 0;
  settings.preprocessing_document = text_of(12);
  settings.properties_document = text_of(13);
  const std::string device = text_of(0);

  dispatcher::compiled_model_handle compiled;
  // A non-empty model text (index 11) decides the route: it is compiled with the weights at index
  // 6 and the blob is not looked at. The cache is turned on only on this route, and its status is
  // dropped, so a refused cache directory does not stop the compile.
  if (!text_of(11).empty()) {
    (void)enable_model_cache(core);
    auto result = compile_model_from_sources(settings, core, text_of(11), text_of(6), device);
    // A failed compile leaves initialise() as an exception here, whereas a failed fallback compile
    // below returns status -8.
    compiled = unwrap_result_or_throw(result);
  } else {
    // A failed import is not final: the fallback model (index 9) and its weights (index 8) are
    // then compiled for the same device. The preprocessing and properties documents play no part
    // in the import, only in a compile.
    auto imported = import_compiled_blob(core, text_of(7), device);
    if (imported.ok()) {
      compiled = imported.value();
    } else {
      if (unit_log_min_level() <= 3)
        log_at(3, log_tag(), fmt::runtime(fallback_message), text_of(9), text_of(8));
      auto fallback = compile_model_from_sources(settings, core, text_of(9), text_of(8), device);
      if (!fallback.ok()) return make_error_status(-8, "{}", no_compiled_model_message);
      compiled = fallback.value();
    }
  }

  // The counts are checked before any port is touched. A model with five outputs stops here with
  // -8, instead of having four ports reshaped before output_4 is found missing.
  if (unit_run_status status = validate_compiled_model(compiled); status < 0) {
    return failed_call(status, __LINE__, initialise_name);
  }
  if (unit_run_status status = bind_output_ports(context, compiled); status < 0) {
    return failed_call(status, __LINE__, initialise_name);
  }
  input_count = dispatcher::compiled_model_handle_inputs(compiled).size();
  // Created last, so a first initialise() that fails earlier leaves the request empty and run()
  // answers with -8.
  request = dispatcher::compiled_model_handle_create_request(compiled);
  return 0;
}

unit_run_status model_execution_instance::validate_compiled_model(
    const dispatcher::compiled_model_handle& model) {
  const auto& inputs = dispatcher::compiled_model_handle_inputs(model);
  if (unit_log_min_level() <= 1) {
    log_at(1, log_tag(), "model inputs: {}", static_cast<std::uint64_t>(inputs.size()));
    for (const auto& port : inputs) {
      log_at(1, log_tag(), "input {} of shape {}", port.any_name(), extents_text(port.static_shape()));
    }
  }
  if (inputs.size() > model_execution_max_ports) {
    return make_error_status(-8, fmt::runtime(too_many_inputs_message), model_execution_max_ports,
                             inputs.size());
  }
  const auto& outputs = dispatcher::compiled_model_handle_outputs(model);
  if (unit_log_min_level() <= 1) {
    log_at(1, log_tag(), "model outputs: {}", static_cast<std::uint64_t>(outputs.size()));
    for (const auto& port : outputs) {
      log_at(1, log_tag(), "output {} of shape {}", port.any_name(), extents_text(port.static_shape()));
    }
  }
  if (outputs.size() > model_execution_max_ports) {
    return make_error_status(-8, fmt::runtime(too_many_outputs_message), model_execution_max_ports,
                             outputs.size());
  }
  return 0;
}

unit_run_status model_execution_instance::bind_output_ports(unit_context& context,
                                                            const dispatcher::compiled_model_handle& model) {
  const auto& outputs = dispatcher::compiled_model_handle_outputs(model);
  // Output i of the model belongs to slot output_i. Shape and data type are set here and not again
  // by run(), which only compares byte sizes.
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    const std::string slot = fmt::format(fmt::runtime(output_slot_format), i);
    std::shared_ptr<unit_port> port = port_of(context, slot);
    if (!port) return make_error_status(-9, fmt::runtime(no_output_port_message), slot);
    const core::static_shape shape = outputs[i].static_shape();
    std::vector<std::int64_t> extents(shape.begin(), shape.end());
    if (unit_run_status status = port->set_shape(extents); status < 0)
      return failed_call(status, __LINE__, bind_name);
    if (unit_run_status status =
            port->set_data_type(element_type_to_port_data_type(outputs[i].element_type()));
        status < 0) {
      return failed_call(status, __LINE__, bind_name);
    }
    // run() uses the position in this list as the model's output index, so ports are added in the
    // model's order without gaps. The shared pointers keep the output ports alive between runs,
    // while input ports are looked up anew on every run.
    bound_outputs.push_back(std::move(port));
  }
  return 0;
}

unit_run_status model_execution_instance::run(unit_context& context) {
  // The previous inference ends (or is cancelled) before its tensors are rebound; one that did not
  // end after its stop still uses them, and the request takes no new ones.
  finish_pending();
  if (pending_ && !pending_->ended()) return make_error_status(-8, "{}", still_running_message);
  if (!request) return make_error_status(-8, "{}", no_compiled_model_message);

  // A fresh object per run leaves the state of the previous task untouched. It becomes pending_
  // only after the start, so when binding fails, last_wait_limit() and last_cancelled() still
  // describe the last inference that was started.
  auto next = std::make_shared<pending_inference>();
  next->request = request;
  try {
    return bind_and_start(context, next);
  } catch (...) {
    // An engine error leaves no mapping behind.
    unmap_all(next->mappings);
    throw;
  }
}

unit_run_status model_execution_instance::bind_and_start(unit_context& context,
                                                         const std::shared_ptr<pending_inference>& next) {
  std::vector<port_mapping>& mappings = next->mappings;

  for (std::uint64_t i = 0; i < input_count; ++i) {
    std::shared_ptr<unit_port> port = port_of(context, fmt::format(fmt::runtime(input_slot_format), i));
    if (!port) {
      unmap_all(mappings);
      return make_error_status(-9, "{}", no_input_port_message);
    }
    core::tensor_handle model_tensor = dispatcher::infer_request_get_input_tensor(request, i);
    const core::element_type type = core::tensor_handle_element_type(model_tensor);
    const core::static_shape shape = core::tensor_handle_shape(model_tensor);
    // Wrapping memory as a tensor converts nothing, so the types must agree exactly: a u8 port for
    // an f32 input ends with -21.
    if (port_data_type_to_element_type(port->data_type()) != type) {
      unmap_all(mappings);
      return make_error_status(-21, fmt::runtime(type_mismatch_message), port->data_type(),
                               core::element_type_name(type));
    }
    auto wrapper = wrap_unit_port<host_port_wrapper>(context.device(), port);
    if (!wrapper) {
      unmap_all(mappings);
      return make_error_status(-9, "{}", wrapper_message);
    }
    auto mapped = unit_result<port_mapping>::from(map_port_wrapper(wrapper, 0));
    // The unwrap below throws on a failed mapping, so the ports mapped earlier are released first.
    if (!mapped.ok()) unmap_all(mappings);
    port_mapping mapping = unwrap_result_or_throw(mapped);
    // The sizes are compared before a tensor is made over the memory.
    const std::uint64_t needed = core::tensor_handle_byte_size(model_tensor);
    // Both the port's own size and the mapped size must cover the tensor. An f32 input of
    // 1x3x224x224 has 150528 elements and needs 602112 bytes; one byte less gives -19. This
    // mapping is not yet held by next, so it is unmapped separately before the others.
    if (static_cast<std::uint64_t>(port->byte_size()) < needed || mapping.byte_size < needed) {
      unmap_port_wrapper(mapping);
      unmap_all(mappings);
      return make_error_status(-19, fmt::runtime(small_input_message), extents_text(port->shape()),
                               extents_text(shape));
    }
    // From here on the mapping is in next's list, so if wrapping or setting the tensor throws, the
    // handler in run() releases it with the rest.
    next->hold(mapping);
    core::tensor_handle tensor = core::tensor_handle_wrap_memory(type, shape, mapping.data);
    dispatcher::infer_request_set_input_tensor(request, i, tensor);
    if (unit_log_min_level() <= 1) {
      log_at(1, log_tag(), "input {} is bound as {} over {} bytes", i, core::element_type_name(type), needed);
    }
  }

  for (std::size_t l = 0; l < bound_outputs.size(); ++l) {
    core::tensor_handle model_tensor = dispatcher::infer_request_get_output_tensor(request, l);
    const core::element_type type = core::tensor_handle_element_type(model_tensor);
    const core::static_shape shape = core::tensor_handle_shape(model_tensor);
    auto wrapper = wrap_unit_port<host_port_wrapper>(context.device(), bound_outputs[l]);
    if (!wrapper) {
      unmap_all(mappings);
      return make_error_status(-9, "{}", wrapper_message);
    }
    auto mapped = unit_result<port_mapping>::from(map_port_wrapper(wrapper, 1));
    if (!mapped.ok()) unmap_all(mappings);
    port_mapping mapping = unwrap_result_or_throw(mapped);
    // The size the model will write, taken from the request's own tensor. For f32 values of shape
    // 1x1000 that is 4000 bytes, so a mapping of 2000 bytes is refused with -19 before the engine
    // can write to it.
    const std::uint64_t needed = core::tensor_handle_byte_size(model_tensor);
    // An output declared with a narrower data code than the model writes would be overrun.
    if (mapping.byte_size < needed) {
      unmap_port_wrapper(mapping);
      unmap_all(mappings);
      return make_error_status(-19, fmt::runtime(small_output_message),
                               extents_text(bound_outputs[l]->shape()), extents_text(shape));
    }
    next->hold(mapping);
    core::tensor_handle tensor = core::tensor_handle_wrap_memory(type, shape, mapping.data);
    dispatcher::infer_request_set_output_tensor(request, l, tensor);
    if (unit_log_min_level() <= 1) {
      log_at(1, log_tag(), fmt::runtime(output_bound_message), l, core::element_type_name(type),
             mapping.byte_size);
    }
  }

  dispatcher::infer_request_start_async(request);
  // The first inference has its own limit: with the declared defaults 30000 ms, then 1000 ms for
  // later ones. The count rises only after the start, so a first run that fails while binding
  // leaves the first limit in place for the next try.
  next->wait_limit_ms = run_count == 0 ? first_timeout : later_timeout;
  ++run_count;
  pending_ = next;
  // The task holds the pending inference (and so the request) itself, not the instance.
  std::shared_ptr<pending_inference> held = next;
  // The captured pointer keeps the request and the list of mappings alive until the task itself is
  // gone, even if pending_ has moved on to a newer run.
  auto task = std::make_shared<unit_task>([held]() -> unit_run_status {
    held->finish();
    // A cancelled inference leaves the output ports unwritten: the run failed.
    if (held->cancelled) return make_error_status(-8, "{}", cancelled_message);
    return 0;
  });
  return context.submit(std::move(task));
}

unit_run_status model_execution_instance::prepare(unit_context&) {
  // run_count counts inferences that were started, including those cancelled later; runs that
  // failed while binding are not in it.
  if (unit_log_min_level() <= 2) log_at(2, log_tag(), "device {} after {} runs", text_of(0), run_count);
  return 0;
}

namespace {
// The initialiser of this object does the registering when the program or library is loaded.
// Nothing refers to the variable by name, so the unit is known under its key only if this object
// file is linked in.
unit_registration model_execution_registration = register_unit_factory(
    model_execution_key,
    []() { return std::unique_ptr<processing_unit>(new (std::nothrow) model_execution_unit()); },
    model_execution_source_path);
}  // namespace

}  // namespace inferium::units
