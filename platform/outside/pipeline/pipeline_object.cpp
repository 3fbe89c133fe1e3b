#include "platform/outside/pipeline/pipeline_object.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace {

using inferium::units::host_port_wrapper;
using inferium::units::port_mapping;
using inferium::units::port_wrapper;
using inferium::units::unit_port;
using inferium::units::unit_support_services;

constexpr std::int32_t unknown_step = -2;
constexpr std::int32_t malformed = -3;
constexpr std::int32_t not_float = -6;
constexpr std::int32_t missing_port = -7;
constexpr std::int32_t no_pipeline = -8;
// The support library's code of 32-bit float port data.
constexpr std::int32_t float_data_code = 17;

std::int32_t status_of(std::int32_t code, const std::string& message) {
  unit_support_services* services = inferium::units::installed_unit_support_services();
  return services ? services->make_status(code, message) : code;
}

struct step {
  enum kind_t { scale, offset, clamp, relu, magnitude } kind;
  float a = 0.0f, b = 0.0f;
  float apply(float x) const {
    switch (kind) {
      case scale:
        return x * a;
      case offset:
        return x + a;
      case clamp:
        return std::min(std::max(x, a), b);
      case relu:
        return x > 0.0f ? x : 0.0f;
      case magnitude:
        return std::fabs(x);
    }
    return x;
  }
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

// Maps a port through its host wrapper; a mapping is given back by the guard that holds it.
struct mapped_port {
  mapped_port(const std::shared_ptr<unit_port>& port, std::int32_t access) {
    unit_support_services* services = inferium::units::installed_unit_support_services();
    if (!services || !port) return;
    std::shared_ptr<port_wrapper> wrapper = services->find_wrapper(port, host_port_wrapper::code);
    if (!wrapper) {
      wrapper = std::make_shared<host_port_wrapper>(port);
      if (services->register_wrapper(wrapper, host_port_wrapper::code) < 0) {
        wrapper = services->find_wrapper(port, host_port_wrapper::code);
      }
    }
    if (!wrapper) return;
    auto result = services->map_wrapper(wrapper, access);
    if (result.status >= 0 && result.value) mapping = std::move(*result.value), mapped = true;
  }
  ~mapped_port() {
    unit_support_services* services = inferium::units::installed_unit_support_services();
    if (mapped && services) (void)services->unmap_wrapper(mapping);
  }
  mapped_port(const mapped_port&) = delete;
  mapped_port& operator=(const mapped_port&) = delete;
  port_mapping mapping;
  bool mapped = false;
};

struct command {
  std::weak_ptr<unit_port> input;
  std::weak_ptr<unit_port> output;
  std::size_t from = 0, to = 0;
};

struct command_list {
  std::mutex mutex;
  std::vector<step> steps;
  std::vector<command> commands;

  std::int32_t run() {
    std::lock_guard<std::mutex> lock(mutex);
    for (const command& c : commands) {
      if (std::int32_t status = run_one(c); status < 0) return status;
    }
    return 0;
  }

  std::int32_t run_one(const command& c) {
    std::shared_ptr<unit_port> in = c.input.lock();
    std::shared_ptr<unit_port> out = c.output.lock();
    if (!in || !out) return status_of(missing_port, "a routed port went away before the list ran");
    if (static_cast<std::int32_t>(in->data_type()) != float_data_code) {
      return status_of(not_float,
                       "pipeline input " + std::to_string(c.from) + " does not hold 32-bit floats");
    }
    const std::vector<std::int64_t> shape = in->shape();
    if (in != out) {
      if (out->set_data_type(in->data_type()) < 0 || out->set_shape(shape) < 0) {
        return status_of(missing_port,
                         "pipeline output " + std::to_string(c.to) + " refuses the input's shape");
      }
    }
    const mapped_port source(in, 0);
    const mapped_port target(out, 1);
    if (!source.mapped || !target.mapped) return status_of(missing_port, "a routed port cannot be mapped");
    const std::size_t count = source.mapping.byte_size / sizeof(float);
    if (target.mapping.byte_size < count * sizeof(float)) {
      return status_of(missing_port,
                       "pipeline output " + std::to_string(c.to) + " is smaller than its input");
    }
    const auto* x = static_cast<const float*>(source.mapping.data);
    auto* y = static_cast<float*>(target.mapping.data);
    for (std::size_t i = 0; i < count; ++i) {
      float value = x[i];
      for (const step& s : steps) value = s.apply(value);
      y[i] = value;
    }
    return 0;
  }
};

struct pipeline_state {
  inferium::units::unit_device* device = nullptr;
  bool synchronous = false;
  bool loaded = false;
  std::vector<std::pair<std::size_t, std::size_t>> routes;  // empty: every index to itself
  command_list list;
  std::uint32_t waited = 0;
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
  std::lock_guard<std::mutex> lock(state->list.mutex);
  state->list.steps = std::move(parsed_steps);
  state->list.commands.clear();
  state->routes = std::move(parsed_routes);
  state->loaded = true;
  *status = 0;
}

void pipeline_execute(void* pipeline, std::int32_t* status, const std::shared_ptr<unit_port>* inputs,
                      std::size_t input_count, const std::shared_ptr<unit_port>* outputs,
                      std::size_t output_count) {
  if (!status) return;
  auto* state = static_cast<pipeline_state*>(pipeline);
  if (!state || !state->loaded) {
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
  std::vector<command> recorded;
  for (const auto& [from, to] : routes) {
    const std::shared_ptr<unit_port> in = from < input_count ? inputs[from] : nullptr;
    const std::shared_ptr<unit_port> out = to < output_count ? outputs[to] : nullptr;
    if (!in || !out) {
      *status = status_of(missing_port, "route " + std::to_string(from) + ">" + std::to_string(to) +
                                            " has no " + (in ? "output" : "input") + " port");
      return;
    }
    recorded.push_back({in, out, from, to});
  }
  std::lock_guard<std::mutex> lock(state->list.mutex);
  state->list.commands = std::move(recorded);
  *status = 0;
}

void* pipeline_command_list(void* pipeline) {
  return pipeline ? &static_cast<pipeline_state*>(pipeline)->list : nullptr;
}

std::int32_t pipeline_command_list_run(void* list) {
  if (!list) return status_of(no_pipeline, "no command list to run");
  return static_cast<command_list*>(list)->run();
}

void pipeline_after_wait(void* pipeline) {
  if (pipeline) ++static_cast<pipeline_state*>(pipeline)->waited;
}

std::uint32_t pipeline_waited_executions(const void* pipeline) {
  return pipeline ? static_cast<const pipeline_state*>(pipeline)->waited : 0;
}

void pipeline_destroy(void* pipeline) {
  if (pipeline) static_cast<pipeline_state*>(pipeline)->~pipeline_state();
}

}  // extern "C"
