#include "platform/outside/pipeline/pipeline_object.h"

#include <level_zero/ze_api.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "inferium/level_zero/host_program_format.hpp"
#include "platform/level_zero/level_zero_extensions.h"

namespace {

using inferium::units::device_frame_wrapper;
using inferium::units::port_wrapper;
using inferium::units::unit_port;
using inferium::units::unit_support_services;

constexpr std::int32_t unknown_step = -2;
constexpr std::int32_t malformed = -3;
constexpr std::int32_t not_float = -6;
constexpr std::int32_t missing_port = -7;
constexpr std::int32_t no_pipeline = -8;
constexpr std::int32_t device_failed = -10;
// The support library's code of 32-bit float port data.
constexpr std::int32_t float_data_code = 17;
// The device query that gives the Level Zero handles: unused, device, context, queue.
constexpr std::int32_t level_zero_handles = 9;
// The host runtime's kernel that runs one element-wise step over 32-bit floats.
constexpr std::string_view step_kernel_name = "f32_elementwise_step";

std::int32_t status_of(std::int32_t code, const std::string& message) {
  unit_support_services* services = inferium::units::installed_unit_support_services();
  return services ? services->make_status(code, message) : code;
}

// One step of the chain; its kind is the step kernel's code of it.
struct step {
  enum kind_t : std::uint32_t { scale = 0, offset = 1, clamp = 2, relu = 3, magnitude = 4 } kind;
  float a = 0.0f, b = 0.0f;
};

std::string_view trim(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(separator, start);
    pieces.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return pieces;
    start = at + 1;
  }
}

bool parse_number(std::string_view text, float& out) {
  const std::string copy(text);
  if (copy.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(copy.c_str(), &end);
  if (errno != 0 || end != copy.c_str() + copy.size() || !std::isfinite(value)) return false;
  out = static_cast<float>(value);
  return std::isfinite(out);
}

// The device address of a port's memory, through the port's device-memory wrapper; null when the
// port has none.
void* device_address(const std::shared_ptr<unit_port>& port) {
  unit_support_services* services = inferium::units::installed_unit_support_services();
  if (!services || !port) return nullptr;
  std::shared_ptr<port_wrapper> wrapper = services->find_wrapper(port, device_frame_wrapper::code);
  if (!wrapper) {
    wrapper = std::make_shared<device_frame_wrapper>(port);
    if (services->register_wrapper(wrapper, device_frame_wrapper::code) < 0) {
      wrapper = services->find_wrapper(port, device_frame_wrapper::code);
    }
  }
  if (!wrapper) return nullptr;
  const auto address = services->wrapper_device_pointer(wrapper);
  return address.status >= 0 && address.value ? *address.value : nullptr;
}

std::string result_text(ze_result_t result) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(result));
  return text;
}

std::int32_t device_failure(const char* call, ze_result_t result) {
  return status_of(device_failed,
                   std::string(call) + " failed with Level Zero result " + result_text(result));
}

// One recorded route: the ports it holds (so that their memory stays while the list refers to it)
// and what the recorded commands read and write.
struct recorded_route {
  std::shared_ptr<unit_port> input;
  std::shared_ptr<unit_port> output;
  std::size_t from = 0, to = 0;
  std::vector<std::int64_t> shape;
  const void* source = nullptr;
  void* target = nullptr;
  std::uint64_t count = 0;
};

// The host runtime's program that holds the element-wise step kernel.
std::string step_program() {
  using namespace inferium::level_zero;
  std::string image(host_program_magic);
  image += std::string(host_program_kernel_prefix) + std::string(step_kernel_name) + "\n";
  image += host_program_end;
  return image;
}

struct pipeline_state {
  inferium::units::unit_device* device = nullptr;
  bool synchronous = false;
  bool loaded = false;
  std::vector<std::pair<std::size_t, std::size_t>> routes;  // empty: every index to itself
  std::vector<step> steps;
  std::uint32_t waited = 0;

  std::mutex mutex;
  // The device objects, made at the first load: the step kernel and the command list that each
  // execution records; the list is closed whenever it is handed out.
  ze_context_handle_t context = nullptr;
  ze_device_handle_t ze_device = nullptr;
  ze_module_handle_t module = nullptr;
  ze_kernel_handle_t kernel = nullptr;
  ze_command_list_handle_t list = nullptr;
  std::uint32_t tile = 1;
  // The routes whose memory the list's commands refer to, held while they do, and whether the list
  // is closed and holds exactly their commands.
  std::vector<recorded_route> recorded;
  bool ready = false;

  ~pipeline_state() {
    if (list) (void)zeCommandListDestroy(list);
    if (kernel) (void)zeKernelDestroy(kernel);
    if (module) (void)zeModuleDestroy(module);
  }

  // Opens the device objects once; a failure leaves none of them.
  std::int32_t open() {
    if (list) return 0;
    if (!device) return status_of(no_pipeline, "the pipeline has no device");
    const auto handles = device->gpu_handles(level_zero_handles);
    if (handles.status < 0 || !handles.value) {
      return handles.status < 0 ? handles.status
                                : status_of(device_failed, "the pipeline's device has no Level Zero handles");
    }
    context = static_cast<ze_context_handle_t>(handles.value->handles[2]);
    ze_device = static_cast<ze_device_handle_t>(handles.value->handles[1]);
    const std::string program = step_program();
    const ze_module_desc_t module_desc{ZE_STRUCTURE_TYPE_MODULE_DESC,
                                       nullptr,
                                       ZE_MODULE_FORMAT_NATIVE,
                                       program.size(),
                                       reinterpret_cast<const std::uint8_t*>(program.data()),
                                       "",
                                       nullptr};
    std::int32_t status = 0;
    if (ze_result_t r = zeModuleCreate(context, ze_device, &module_desc, &module, nullptr);
        r != ZE_RESULT_SUCCESS) {
      module = nullptr;
      status = device_failure("zeModuleCreate", r);
    }
    const ze_kernel_desc_t kernel_desc{ZE_STRUCTURE_TYPE_KERNEL_DESC, nullptr, 0, step_kernel_name.data()};
    if (status == 0) {
      if (ze_result_t r = zeKernelCreate(module, &kernel_desc, &kernel); r != ZE_RESULT_SUCCESS) {
        kernel = nullptr;
        status = device_failure("zeKernelCreate", r);
      }
    }
    std::uint32_t tile_height = 1;
    if (status == 0) {
      if (ze_result_t r = zeHostKernelGetTileSize(kernel, &tile, &tile_height); r != ZE_RESULT_SUCCESS) {
        status = device_failure("zeHostKernelGetTileSize", r);
      }
    }
    const ze_command_list_desc_t list_desc{ZE_STRUCTURE_TYPE_COMMAND_LIST_DESC, nullptr, 0, 0};
    if (status == 0) {
      if (ze_result_t r = zeCommandListCreate(context, ze_device, &list_desc, &list);
          r != ZE_RESULT_SUCCESS) {
        list = nullptr;
        status = device_failure("zeCommandListCreate", r);
      }
    }
    if (status == 0 && tile == 0) status = status_of(device_failed, "the step kernel covers no elements");
    if (status < 0) {
      if (list) (void)zeCommandListDestroy(list);
      if (kernel) (void)zeKernelDestroy(kernel);
      if (module) (void)zeModuleDestroy(module);
      list = nullptr, kernel = nullptr, module = nullptr;
    }
    return status;
  }

  // An empty closed list: nothing recorded, nothing held.
  std::int32_t record_empty() { return record({}); }

  // Checks a route's ports and gives its output the input's type and shape; fills in what the
  // commands of the route read and write.
  static std::int32_t prepare(recorded_route& route) {
    const std::shared_ptr<unit_port>& in = route.input;
    const std::shared_ptr<unit_port>& out = route.output;
    if (static_cast<std::int32_t>(in->data_type()) != float_data_code) {
      return status_of(not_float,
                       "pipeline input " + std::to_string(route.from) + " does not hold 32-bit floats");
    }
    route.shape = in->shape();
    if (in != out) {
      if (out->set_data_type(in->data_type()) < 0 || out->set_shape(route.shape) < 0) {
        return status_of(missing_port,
                         "pipeline output " + std::to_string(route.to) + " refuses the input's shape");
      }
    }
    const std::int64_t elements = in->element_count();
    route.count = elements > 0 ? static_cast<std::uint64_t>(elements) : 0;
    route.source = nullptr;
    route.target = nullptr;
    if (route.count == 0) return 0;
    if (in->byte_size() < static_cast<std::int64_t>(route.count * sizeof(float)) ||
        out->byte_size() < static_cast<std::int64_t>(route.count * sizeof(float))) {
      return status_of(missing_port,
                       "pipeline output " + std::to_string(route.to) + " is smaller than its input");
    }
    route.source = device_address(in);
    route.target = device_address(out);
    if (!route.source || !route.target)
      return status_of(missing_port, "a routed port has no memory to reach");
    return 0;
  }

  // Whether the memory a recorded route refers to is still where the commands find it.
  static bool current(const recorded_route& route) {
    if (static_cast<std::int32_t>(route.input->data_type()) != float_data_code) return false;
    if (route.input->shape() != route.shape) return false;
    if (route.input != route.output &&
        (route.output->data_type() != route.input->data_type() || route.output->shape() != route.shape)) {
      return false;
    }
    if (route.count == 0) return true;
    return device_address(route.input) == route.source && device_address(route.output) == route.target;
  }

  // Appends one step launch over `count` elements.
  std::int32_t append_step(const step& s, const void* source, void* target, std::uint64_t count) {
    const std::uint32_t code = static_cast<std::uint32_t>(s.kind);
    const std::uint64_t groups = (count + tile - 1) / tile;
    if (groups > UINT32_MAX) return status_of(missing_port, "a routed port holds too many elements");
    const ze_group_count_t launch{static_cast<std::uint32_t>(groups), 1, 1};
    ze_result_t r = zeKernelSetArgumentValue(kernel, 0, sizeof source, &source);
    if (r == ZE_RESULT_SUCCESS) r = zeKernelSetArgumentValue(kernel, 1, sizeof target, &target);
    if (r == ZE_RESULT_SUCCESS) r = zeKernelSetArgumentValue(kernel, 2, sizeof count, &count);
    if (r == ZE_RESULT_SUCCESS) r = zeKernelSetArgumentValue(kernel, 3, sizeof code, &code);
    if (r == ZE_RESULT_SUCCESS) r = zeKernelSetArgumentValue(kernel, 4, sizeof s.a, &s.a);
    if (r == ZE_RESULT_SUCCESS) r = zeKernelSetArgumentValue(kernel, 5, sizeof s.b, &s.b);
    if (r != ZE_RESULT_SUCCESS) return device_failure("zeKernelSetArgumentValue", r);
    r = zeCommandListAppendLaunchKernel(list, kernel, &launch, nullptr, 0, nullptr);
    return r == ZE_RESULT_SUCCESS ? 0 : device_failure("zeCommandListAppendLaunchKernel", r);
  }

  std::int32_t append_barrier() {
    const ze_result_t r = zeCommandListAppendBarrier(list, nullptr, 0, nullptr);
    return r == ZE_RESULT_SUCCESS ? 0 : device_failure("zeCommandListAppendBarrier", r);
  }

  // Records the routes' commands into the list and closes it: per route the first step reads the
  // input and writes the output, the later ones run on the output in place (a chain of no steps
  // copies), with a barrier after each command so that every one sees what the one before wrote.
  // Routes whose ports fail their checks leave the list as it was; a failure of the device calls
  // leaves a list that is not handed out until a later recording succeeds.
  std::int32_t record(std::vector<recorded_route> routes) {
    for (recorded_route& route : routes) {
      if (std::int32_t status = prepare(route); status < 0) return status;
    }
    ready = false;
    if (ze_result_t r = zeCommandListReset(list); r != ZE_RESULT_SUCCESS)
      return device_failure("zeCommandListReset", r);
    // From here the list refers to the new routes' memory only.
    recorded = std::move(routes);
    for (const recorded_route& route : recorded) {
      if (route.count == 0) continue;
      if (steps.empty() && route.source != route.target) {
        const ze_result_t r = zeCommandListAppendMemoryCopy(list, route.target, route.source,
                                                            route.count * sizeof(float), nullptr, 0, nullptr);
        if (r != ZE_RESULT_SUCCESS) return device_failure("zeCommandListAppendMemoryCopy", r);
        if (std::int32_t status = append_barrier(); status < 0) return status;
      }
      for (std::size_t i = 0; i < steps.size(); ++i) {
        if (std::int32_t status =
                append_step(steps[i], i == 0 ? route.source : route.target, route.target, route.count);
            status < 0) {
          return status;
        }
        if (std::int32_t status = append_barrier(); status < 0) return status;
      }
    }
    if (ze_result_t r = zeCommandListClose(list); r != ZE_RESULT_SUCCESS)
      return device_failure("zeCommandListClose", r);
    ready = true;
    return 0;
  }

  // The list to hand out: recorded again first when the memory of a recorded route has moved since
  // (a port reshaped or given other data), so that no command refers to memory that is gone; null
  // when there is no list that can run.
  ze_command_list_handle_t current_list() {
    if (!list || !ready) return nullptr;
    bool moved = false;
    for (const recorded_route& route : recorded) moved = moved || !current(route);
    if (moved && record(recorded) < 0) return nullptr;
    return ready ? list : nullptr;
  }
};

std::int32_t parse_steps(std::string_view text, std::vector<step>& out) {
  out.clear();
  if (trim(text).empty()) return 0;
  for (std::string_view raw : split(text, ';')) {
    const std::string_view piece = trim(raw);
    if (piece.empty()) return status_of(malformed, "the pipeline has an empty step");
    std::vector<std::string_view> words;
    for (std::string_view word : split(piece, ' ')) {
      if (!trim(word).empty()) words.push_back(trim(word));
    }
    const std::string_view name = words[0];
    const std::size_t arguments = words.size() - 1;
    step s{step::relu};
    std::size_t expected = 0;
    if (name == "scale")
      s.kind = step::scale, expected = 1;
    else if (name == "offset")
      s.kind = step::offset, expected = 1;
    else if (name == "clamp")
      s.kind = step::clamp, expected = 2;
    else if (name == "relu")
      s.kind = step::relu;
    else if (name == "abs")
      s.kind = step::magnitude;
    else
      return status_of(unknown_step, "unknown pipeline step '" + std::string(name) + "'");
    if (arguments != expected || (expected >= 1 && !parse_number(words[1], s.a)) ||
        (expected >= 2 && !parse_number(words[2], s.b))) {
      return status_of(malformed, "pipeline step '" + std::string(piece) + "' needs " +
                                      std::to_string(expected) + " numbers");
    }
    if (s.kind == step::clamp && s.a > s.b) {
      return status_of(malformed, "pipeline step '" + std::string(piece) + "' has its bounds reversed");
    }
    out.push_back(s);
  }
  return 0;
}

std::int32_t parse_routes(std::string_view text, std::vector<std::pair<std::size_t, std::size_t>>& out) {
  out.clear();
  if (trim(text).empty()) return 0;
  for (std::string_view raw : split(text, ',')) {
    const std::string_view piece = trim(raw);
    if (piece.size() != 3 || piece[1] != '>' || piece[0] < '0' || piece[0] > '3' || piece[2] < '0' ||
        piece[2] > '3') {
      return status_of(malformed,
                       "route '" + std::string(piece) + "' is not of the form I>O with indices 0 to 3");
    }
    out.emplace_back(static_cast<std::size_t>(piece[0] - '0'), static_cast<std::size_t>(piece[2] - '0'));
  }
  return 0;
}

}  // namespace

extern "C" {

std::size_t pipeline_object_size() { return sizeof(pipeline_state); }

void pipeline_construct(void* storage, inferium::units::unit_device* device, bool synchronous) {
  auto* state = new (storage) pipeline_state();
  state->device = device;
  state->synchronous = synchronous;
}

void pipeline_load(void* pipeline, std::int32_t* status, const char* steps, std::size_t steps_size,
                   const char* routes, std::size_t routes_size) {
  if (!status) return;
  auto* state = static_cast<pipeline_state*>(pipeline);
  if (!state) {
    *status = status_of(no_pipeline, "no pipeline to load");
    return;
  }
  std::vector<step> parsed_steps;
  std::vector<std::pair<std::size_t, std::size_t>> parsed_routes;
  if ((*status = parse_steps(std::string_view(steps ? steps : "", steps ? steps_size : 0), parsed_steps)) < 0)
    return;
  if ((*status = parse_routes(std::string_view(routes ? routes : "", routes ? routes_size : 0),
                              parsed_routes)) < 0) {
    return;
  }
  std::lock_guard<std::mutex> lock(state->mutex);
  if ((*status = state->open()) < 0) return;
  state->steps = std::move(parsed_steps);
  state->routes = std::move(parsed_routes);
  state->loaded = false;
  // The loaded chain starts from an empty list.
  if ((*status = state->record_empty()) < 0) return;
  state->loaded = true;
}

void pipeline_execute(void* pipeline, std::int32_t* status, const std::shared_ptr<unit_port>* inputs,
                      std::size_t input_count, const std::shared_ptr<unit_port>* outputs,
                      std::size_t output_count) {
  if (!status) return;
  auto* state = static_cast<pipeline_state*>(pipeline);
  if (!state) {
    *status = status_of(no_pipeline, "the pipeline is not loaded");
    return;
  }
  std::lock_guard<std::mutex> lock(state->mutex);
  if (!state->loaded) {
    *status = status_of(no_pipeline, "the pipeline is not loaded");
    return;
  }
  std::vector<std::pair<std::size_t, std::size_t>> routes = state->routes;
  const bool identity = routes.empty();
  if (identity) {
    for (std::size_t i = 0; i < std::min(input_count, output_count); ++i) {
      if (inputs[i] && outputs[i]) routes.emplace_back(i, i);
    }
  }
  std::vector<recorded_route> recorded;
  for (const auto& [from, to] : routes) {
    const std::shared_ptr<unit_port> in = from < input_count ? inputs[from] : nullptr;
    const std::shared_ptr<unit_port> out = to < output_count ? outputs[to] : nullptr;
    if (!in || !out) {
      *status = status_of(missing_port, "route " + std::to_string(from) + ">" + std::to_string(to) +
                                            " has no " + (in ? "output" : "input") + " port");
      return;
    }
    recorded_route route;
    route.input = in;
    route.output = out;
    route.from = from;
    route.to = to;
    recorded.push_back(std::move(route));
  }
  *status = state->record(std::move(recorded));
}

void* pipeline_command_list(void* pipeline) {
  auto* state = static_cast<pipeline_state*>(pipeline);
  if (!state) return nullptr;
  std::lock_guard<std::mutex> lock(state->mutex);
  return state->loaded ? state->current_list() : nullptr;
}

void pipeline_after_wait(void* pipeline) {
  if (!pipeline) return;
  auto* state = static_cast<pipeline_state*>(pipeline);
  std::lock_guard<std::mutex> lock(state->mutex);
  ++state->waited;
}

std::uint32_t pipeline_waited_executions(const void* pipeline) {
  if (!pipeline) return 0;
  auto* state = static_cast<pipeline_state*>(const_cast<void*>(pipeline));
  std::lock_guard<std::mutex> lock(state->mutex);
  return state->waited;
}

void pipeline_destroy(void* pipeline) {
  if (pipeline) static_cast<pipeline_state*>(pipeline)->~pipeline_state();
}

}  // extern "C"
