#include "inferium/units/host/pipeline_run/pipeline_run_unit.hpp"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "inferium/host/libraries/shared_library.hpp"
#include "inferium/units/framework/unit_messages.hpp"
#include "inferium/units/framework/unit_registry.hpp"
#include "inferium/units/framework/unit_status.hpp"
#include "inferium/units/framework/unit_support_calls.hpp"
#include "inferium/units/host/pipeline_run/command_list_submission.hpp"

namespace inferium::units {

namespace {

static_assert(pipeline_run_key.size() == 34);
static_assert(pipeline_run_second_key.size() == 33);
static_assert(pipeline_run_source_path.size() == 89);
static_assert(pipeline_run_description.size() == 529);
static_assert(pipeline_run_second_description.size() == 525);
static_assert(pipeline_steps_slot.size() == 5 && pipeline_routes_slot.size() == 6 &&
              pipeline_sync_slot.size() == 5 && pipeline_budget_slot.size() == 19);
static_assert(pipeline_input_pattern.size() == 8 && pipeline_output_pattern.size() == 9);

constexpr std::string_view run_function_name = "pipeline_run_instance::run(unit_context& c)";
static_assert(run_function_name.size() == 43);
constexpr std::string_view initialise_function_name = "pipeline_run_instance::initialise";

// The selector of the device query that gives the four Level Zero handles.
constexpr std::int32_t level_zero_handles = 9;
constexpr std::size_t indexed_ports = 4;

// The pipeline library's entry points, loaded once from the engine library's folder.
struct pipeline_calls {
  host::shared_library_handle library;
  std::string failure;
  std::size_t (*object_size)() = nullptr;
  void (*construct)(void*, unit_device*, bool) = nullptr;
  void (*load)(void*, std::int32_t*, const char*, std::size_t, const char*, std::size_t) = nullptr;
  void (*execute)(void*, std::int32_t*, const std::shared_ptr<unit_port>*, std::size_t,
                  const std::shared_ptr<unit_port>*, std::size_t) = nullptr;
  void* (*command_list)(void*) = nullptr;
  void (*after_wait)(void*) = nullptr;
  void (*destroy)(void*) = nullptr;
};

template <class F>
void bind_symbol(const host::shared_library_handle& library, const char* name, F& target) {
  target = reinterpret_cast<F>(host::shared_library_symbol(library, name));
}

const pipeline_calls& pipeline_library() {
  static pipeline_calls calls;
  static std::once_flag once;
  std::call_once(once, []() {
    try {
      const std::string path =
          host::make_library_path(host::module_directory(), std::string(pipeline_library_name));
      calls.library = host::load_shared_library_utf8(path.c_str());
      bind_symbol(calls.library, "pipeline_object_size", calls.object_size);
      bind_symbol(calls.library, "pipeline_construct", calls.construct);
      bind_symbol(calls.library, "pipeline_load", calls.load);
      bind_symbol(calls.library, "pipeline_execute", calls.execute);
      bind_symbol(calls.library, "pipeline_command_list", calls.command_list);
      bind_symbol(calls.library, "pipeline_after_wait", calls.after_wait);
      bind_symbol(calls.library, "pipeline_destroy", calls.destroy);
    } catch (const std::exception& error) {
      calls.library.reset();
      calls.failure = error.what();
    }
  });
  return calls;
}

unit_run_status logged(unit_run_status status, std::string_view function, std::int32_t line) {
  if (status < 0 && unit_log_min_level() <= 4) {
    log_status_at(4, {}, "pipeline run failed: {} at {}", status,
                  source_location_record{pipeline_run_source_path, line, function});
  }
  return status;
}

bool slot_flag(const slot_handle& slot) {
  const bool* value = slot_value_bool(slot);
  return value && *value;
}

std::string slot_text(const slot_handle& slot) {
  const std::string* value = slot_value_text(slot);
  return value ? *value : std::string();
}

// A pipeline object in zeroed storage of the library's size; destroyed and freed with the last owner
// (the unit, or a submission whose work is still pending).
std::shared_ptr<void> make_pipeline(const pipeline_calls& calls, unit_device* device, bool synchronous) {
  const std::size_t size = calls.object_size();
  void* storage = ::operator new(size, std::align_val_t(alignof(std::max_align_t)), std::nothrow);
  if (!storage) return nullptr;
  std::memset(storage, 0, size);
  calls.construct(storage, device, synchronous);
  auto destroy = calls.destroy;
  return std::shared_ptr<void>(storage, [destroy](void* object) {
    destroy(object);
    ::operator delete(object, std::align_val_t(alignof(std::max_align_t)));
  });
}

}  // namespace

unit_run_status pipeline_run_instance::initialise(unit_context& context) {
  // A device without Level Zero handles ends the initialise with the query's status (it raises
  // nothing out of the unit).
  unit_result_value<gpu_device_handle_set> queried = gpu_device_handles(context.device(), level_zero_handles);
  if (queried.status < 0 || !queried.value) {
    return logged(queried.status < 0 ? queried.status : make_unit_status(-8, "the device gave no handles"),
                  initialise_function_name, __LINE__);
  }
  handles_ = queried.value->handles;

  const pipeline_calls& calls = pipeline_library();
  if (!calls.library) {
    return logged(make_error_status_7("the pipeline library {} could not be loaded: {}",
                                      pipeline_library_name, calls.failure),
                  initialise_function_name, __LINE__);
  }
  const std::string steps = slot_text(read_slot_by_name(context, pipeline_steps_slot));
  const std::string routes = slot_text(read_slot_by_name(context, pipeline_routes_slot));
  const bool synchronous = slot_flag(read_slot_by_name(context, pipeline_sync_slot));

  pipeline_ = make_pipeline(calls, context.device(), synchronous);
  if (!pipeline_) return make_unit_status(-8, "no memory for the pipeline object");

  const std::int32_t* budget = slot_value_int(read_slot_by_name(context, pipeline_budget_slot));
  budget_ = budget && *budget != 0 ? *budget : -1;

  std::int32_t status = 0;
  calls.load(pipeline_.get(), &status, steps.data(), steps.size(), routes.data(), routes.size());
  return status;
}

unit_run_status pipeline_run_instance::run(unit_context& context) {
  const pipeline_calls& calls = pipeline_library();
  if (!pipeline_ || !calls.library) return make_unit_status(-8, "the pipeline run unit is not initialised");
  const bool synchronous = slot_flag(read_slot_by_name(context, pipeline_sync_slot));

  if (budget_ != 0) {
    std::vector<std::shared_ptr<unit_port>> inputs;
    std::vector<std::shared_ptr<unit_port>> outputs;
    for (std::int32_t index = 0; index < static_cast<std::int32_t>(indexed_ports); ++index) {
      inputs.push_back(
          slot_value_object(
              read_slot_by_name(context, fmt::format(fmt::runtime(pipeline_input_pattern), index)))
              .lock());
      outputs.push_back(
          slot_value_object(
              read_slot_by_name(context, fmt::format(fmt::runtime(pipeline_output_pattern), index)))
              .lock());
    }
    std::int32_t status = 0;
    calls.execute(pipeline_.get(), &status, inputs.data(), inputs.size(), outputs.data(), outputs.size());
    if (status < 0) return logged(status, run_function_name, __LINE__);
    if (!synchronous && budget_ > 0) --budget_;
  }

  // The submission executes the pipeline's list on the device's queue and keeps the pipeline, which
  // holds what the list's commands use, until the work has finished.
  std::shared_ptr<void> pipeline = pipeline_;
  std::shared_ptr<command_list_submission> submission =
      make_command_list_submission(handles_[3], calls.command_list(pipeline.get()), pipeline);

  unit_run_status waited = 0;
  if (synchronous) {
    (void)submission_start(*submission);
    waited = submission_wait(*submission, pipeline_wait_seconds);
    calls.after_wait(pipeline.get());
  }
  const unit_run_status handed = context_submit_command_list(context, submission);
  // A synchronous run reports the wait's failure; the submission is handed over all the same.
  if (waited < 0) return logged(waited, run_function_name, __LINE__);
  return handed;
}

unit_run_status pipeline_run_instance::teardown(unit_context&) {
  pipeline_.reset();
  return 0;
}

std::unique_ptr<processing_unit> make_pipeline_run_unit() {
  return std::unique_ptr<processing_unit>(new (std::nothrow) pipeline_run_unit<pipeline_run_description>());
}

namespace {
// The indexed key is registered by the start-up registration list; the second key keeps its own
// start-up registration here.
unit_registration pipeline_run_second_registration = register_unit_factory(
    pipeline_run_second_key,
    []() {
      return std::unique_ptr<processing_unit>(new (std::nothrow)
                                                  pipeline_run_unit<pipeline_run_second_description>());
    },
    pipeline_run_source_path);
}  // namespace

}  // namespace inferium::units
