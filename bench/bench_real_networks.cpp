// One real network (an XML description with its weights, written by bench/real_networks.py from a
// torchvision model) read through the engine core, compiled on one device and run as a host
// application does: public headers only, linked against libinferium.so. It checks the output
// against PyTorch's (max abs difference / max abs reference) and times inferences: a warm-up, then
// the median of N runs, each timed on its own.
//
//   bench_real_networks --model X.xml --device ACC|GFX [--runs 10] [--warmup 3] [--tolerance 1e-4]
//                       [--max-seconds S] [--input X.input.f32] [--reference X.output.f32] [--check]
//                       [--requests N [--goal HIGH_YIELD|LOW_LAG|none] [--seconds S]
//                        [--property KEY=VALUE]...] [--shape N,C,H,W]
//                       [--cache DIR] [--from-path]
//
// The input and reference default to the files beside the model (X.input.f32, X.output.f32: raw
// float32). --shape gives the input's shape, for a model whose input is not static (the request's
// input is then a tensor of that shape); with --batches the timed runs go through inputs of those
// batches in turn, each image the input's first, and the check runs the input of --shape after them. --cache
// compiles with a compiled-model cache in DIR: the first process stores the compiled model there, a later one
// imports it (from_cache=yes). --from-path compiles the model file itself rather than the model read first
// (read_ms=0). --check runs once and does not time. The program prints one line,
//   RESULT side=ACC model=X threads=8 compile_ms=... median_ms=... min_ms=... max_ms=...
//          runs=10 rel_err=... threads_after=8 base_mb=... compiled_mb=... released_mb=...
//          compile_peak_mb=... peak_mb=... steady_mb=... from_cache=no fallback=none status=ok
// (threads: the processors of the affinity mask when the model compiles; threads_after: the same
// after the runs, which differs when something in the process changed the affinity; base_mb: the
// resident memory before the model is read; compiled_mb, released_mb, peak_mb and steady_mb: the
// resident memory after compile, after the model read is released, the peak (VmHWM) after
// compile and after the runs, and the resident memory after the runs, each less base_mb; fallback: the steps
// of the model's plan that run host evaluation, host_evaluated_field) and exits with 0 when the output is
// within the tolerance, 1 when it is not and 2 on an error (status=error, with the message on the standard
// error stream). --each prints every timed run's time (ms, in order) on the error stream too.
//
// With --requests N it measures throughput instead: the model compiles under the performance goal
// (HIGH_YIELD by default, with the device's request count option set to N, or left unset with
// --no-count, as a user who asks for the optimal request count does; "none" sets no option),
// --property adds a compile option (DEDICATED_EXECUTOR=YES: the runs start on the executor that
// option asks for); N requests start at once and each starts again as soon as it ends, for --seconds (4 by
// default) after a warm-up round of each; it prints
//   RESULT side=ACC model=X threads=8 requests=N goal=G optimal=K compile_ms=... inferences=I
//          seconds=S per_second=... all_per_second=... rel_err=... status=ok
// (optimal: the compiled model's OPTIMAL_NUMBER_OF_INFER_REQUESTS; per_second: the sum of the
// requests' rates, each its inferences over its own time up to the end of its last one, as ONNX
// Runtime's processes count theirs; all_per_second: all the inferences over the time until the last
// request ended; seconds: that time; rel_err: the worst request's).
//
// A plain main instead of Google Benchmark: the driver starts one fresh process per measurement,
// pinned with taskset, so the program only needs to time one model once; the device's thread
// count follows the process's processor affinity (`taskset -c 0` gives one thread, `taskset -c 0-7`
// eight).

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "inferium/compute/execution_plan.hpp"
#include "inferium/compute/run_threads.hpp"
#include "inferium/core/tensor.hpp"
#include "inferium/dispatcher/compiled_model_handles.hpp"
#include "inferium/dispatcher/property_keys.hpp"
#include "inferium/dispatcher/engine_core.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model.hpp"

namespace {

using namespace inferium;

struct options {
  std::string model;
  std::string weights;
  std::string device = "ACC";
  std::string input;
  std::string reference;
  int runs = 10;
  int warmup = 3;
  double tolerance = 1e-4;
  // A bound on the timed runs' total (0: none): slow configurations stop early, after one run at
  // least, and their warm-up stops once it has taken half of it.
  double max_seconds = 0.0;
  bool check_only = false;
  bool each_run = false;  // --each: every timed run's time on stderr, in order
  int requests = 0;       // 0: time one request's runs; N: throughput of N requests in flight
  std::string goal = "HIGH_YIELD";
  bool set_count = true;  // with the goal, set the device's request count option to `requests`
  double seconds = 4.0;
  // The input's shape, for a model whose input is not static: the request's input is a tensor of
  // this shape (empty: the request's own input tensor).
  core::static_shape shape;
  // Batches that the timed runs go through in turn (--batches B1,B2,...; empty: the input's own):
  // run i takes an input of batch batches[i % count], the shape's other axes, holding the input
  // file's first image (of --shape's batch) in each of its images, as requests of a server that
  // batches them do of a model of a dynamic batch.
  std::vector<std::uint64_t> batches;
  // A compiled-model cache folder (empty: none): the compile stores the compiled model there, or
  // imports the one stored by an earlier process.
  std::string cache;
  // Compile straight from the model file (the dispatcher reads it, or with a cache finds the stored
  // blob by the file's identity without reading the model), instead of reading the model first.
  bool from_path = false;
  // More compile options of the throughput measurement (--property KEY=VALUE, repeatable), such as
  // DEDICATED_EXECUTOR=YES.
  std::vector<std::pair<std::string, std::string>> extra;
};

const char* usage_text =
    "usage: bench_real_networks --model X.xml --device ACC|GFX [--runs N] [--warmup N] [--tolerance T]\n"
    "                           [--max-seconds S]\n"
    "                           [--input X.input.f32] [--reference X.output.f32] [--weights X.bin] "
    "[--check] [--each]\n"
    "                           [--requests N [--goal HIGH_YIELD|LOW_LAG|none] [--no-count] [--seconds S]\n"
    "                            [--property KEY=VALUE]...]\n"
    "                           [--shape N,C,H,W [--batches B1,B2,...]] [--cache DIR]\n";

bool parse_options(int argc, char** argv, options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    std::string text;
    if (arg == "--model") {
      if (!value(o.model)) return false;
    } else if (arg == "--weights") {
      if (!value(o.weights)) return false;
    } else if (arg == "--device") {
      if (!value(o.device)) return false;
    } else if (arg == "--cache") {
      if (!value(o.cache)) return false;
    } else if (arg == "--goal") {
      if (!value(o.goal)) return false;
    } else if (arg == "--from-path") {
      o.from_path = true;
    } else if (arg == "--no-count") {
      o.set_count = false;
    } else if (arg == "--requests" || arg == "--seconds") {
      if (!value(text)) return false;
      try {
        if (arg == "--requests") o.requests = std::stoi(text);
        if (arg == "--seconds") o.seconds = std::stod(text);
      } catch (const std::exception&) {
        return false;
      }
    } else if (arg == "--input") {
      if (!value(o.input)) return false;
    } else if (arg == "--reference") {
      if (!value(o.reference)) return false;
    } else if (arg == "--runs" || arg == "--warmup" || arg == "--tolerance" || arg == "--max-seconds") {
      if (!value(text)) return false;
      try {
        if (arg == "--runs") o.runs = std::stoi(text);
        if (arg == "--warmup") o.warmup = std::stoi(text);
        if (arg == "--tolerance") o.tolerance = std::stod(text);
        if (arg == "--max-seconds") o.max_seconds = std::stod(text);
      } catch (const std::exception&) {
        return false;
      }
    } else if (arg == "--shape" || arg == "--batches") {
      if (!value(text)) return false;
      std::vector<std::uint64_t>& list = arg == "--shape" ? o.shape : o.batches;
      list.clear();
      std::size_t at = 0;
      while (at <= text.size()) {
        const std::size_t comma = std::min(text.find(',', at), text.size());
        try {
          list.push_back(std::stoull(text.substr(at, comma - at)));
        } catch (const std::exception&) {
          return false;
        }
        if (arg == "--batches" && list.back() == 0) return false;
        at = comma + 1;
      }
    } else if (arg == "--property") {
      if (!value(text)) return false;
      const std::size_t equals = text.find('=');
      if (equals == std::string::npos || equals == 0) return false;
      o.extra.emplace_back(text.substr(0, equals), text.substr(equals + 1));
    } else if (arg == "--check") {
      o.check_only = true;
    } else if (arg == "--each") {
      o.each_run = true;
    } else {
      return false;
    }
  }
  if (o.model.size() < 5 || o.model.compare(o.model.size() - 4, 4, ".xml") != 0) return false;
  if (!o.batches.empty() && o.shape.empty()) return false;
  const std::string stem = o.model.substr(0, o.model.size() - 4);
  if (o.input.empty()) o.input = stem + ".input.f32";
  if (o.reference.empty()) o.reference = stem + ".output.f32";
  return o.runs >= 1 && o.warmup >= 0 && o.requests >= 0 && o.seconds > 0.0;
}

std::string base_name(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return name.substr(0, name.size() - 4);
}

std::vector<float> read_floats(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() % sizeof(float) != 0)
    throw std::runtime_error(path + " does not hold whole float32 values");
  std::vector<float> values(bytes.size() / sizeof(float));
  std::memcpy(values.data(), bytes.data(), bytes.size());
  return values;
}

// The process's resident memory in MB from /proc/self/status: the current (VmRSS) or the peak
// (VmHWM); 0 when it cannot be read.
double resident_mb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::size_t length = std::strlen(field);
  while (std::getline(in, line)) {
    if (line.compare(0, length, field) == 0 && line.size() > length && line[length] == ':')
      return std::strtod(line.c_str() + length + 1, nullptr) / 1024.0;  // kB
  }
  return 0.0;
}

// The steps of the model's execution plan that run their node's host evaluation, as one field
// without spaces: "none", or the nodes' texts joined by ';' (spaces within them as '_'). The plan
// is built from the model as read, after the timed runs (so that neither the times nor the memory
// figures count it): the devices build theirs from the model after their own rewrites, which fold
// and fuse but hand no operation to host evaluation that the plain model's plan keeps off it.
std::string host_evaluated_field(const options& o) {
  dispatcher::core_handle core = dispatcher::core_create("");
  dispatcher::model_ptr model = dispatcher::core_read_model(core, o.model, o.weights);
  // A model whose input is not static runs the plan of the input's shape.
  if (!o.shape.empty() && model->parameters().size() == 1) {
    model->parameters()[0]->set_shape_checked(core::partial_shape_from_static_shape(o.shape));
    model->validate();
  }
  const std::shared_ptr<const compute::execution_plan> plan = compute::execution_plan::build(model);
  std::string field;
  for (std::string name : plan->host_evaluated_steps()) {
    std::replace(name.begin(), name.end(), ' ', '_');
    if (!field.empty()) field += ';';
    field += name;
  }
  return field.empty() ? "none" : field;
}

double milliseconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// max |y - r| / max |r| over the output; infinite when the counts differ or a value is not finite.
double relative_error(const float* y, const std::vector<float>& r) {
  double diff = 0.0, scale = 0.0;
  for (std::size_t i = 0; i < r.size(); ++i) {
    if (!std::isfinite(y[i])) return INFINITY;
    diff = std::max(diff, std::fabs(static_cast<double>(y[i]) - r[i]));
    scale = std::max(scale, std::fabs(static_cast<double>(r[i])));
  }
  return scale > 0.0 ? diff / scale : diff;
}

// The device's option that carries the request count of the throughput goal.
std::string request_count_key(const std::string& device) {
  return device == "GFX" ? "HINT_REQUEST_NUMBER" : "INFERENCE_REQUEST_COUNT_LIMIT";
}

void fill_input(const dispatcher::infer_request_handle& request, const std::vector<float>& input,
                const std::string& input_path) {
  core::tensor_handle in = dispatcher::infer_request_get_input_tensor(request, 0);
  if (core::tensor_handle_element_count(in) != input.size()) {
    throw std::runtime_error("the model's input holds " +
                             std::to_string(core::tensor_handle_element_count(in)) + " values but " +
                             input_path + " holds " + std::to_string(input.size()));
  }
  std::memcpy(core::tensor_handle_data_as<float>(in, core::element_type_f32), input.data(),
              input.size() * sizeof(float));
}

double output_error(const dispatcher::infer_request_handle& request, const std::vector<float>& reference,
                    const std::string& reference_path) {
  const core::tensor_handle out = dispatcher::infer_request_get_output_tensor(request, 0);
  if (core::tensor_handle_element_count(out) != reference.size()) {
    throw std::runtime_error("the model's output holds " +
                             std::to_string(core::tensor_handle_element_count(out)) + " values but " +
                             reference_path + " holds " + std::to_string(reference.size()));
  }
  return relative_error(core::tensor_handle_data_as<float>(out, core::element_type_f32), reference);
}

// N requests in flight, each started again as soon as it ends: inferences per second.
int run_throughput(const options& o) {
  const int threads = compute::hardware_thread_count();
  const std::vector<float> input = read_floats(o.input);
  const std::vector<float> reference = read_floats(o.reference);
  dispatcher::core_handle core = dispatcher::core_create("");
  dispatcher::model_ptr model = dispatcher::core_read_model(core, o.model, o.weights);
  core::property_map properties;
  if (o.goal != "none") {
    properties["PERFORMANCE_GOAL"] = core::any_value(o.goal);
    if (o.set_count) properties[request_count_key(o.device)] = core::any_value(std::to_string(o.requests));
  }
  for (const auto& [key, value] : o.extra) properties[key] = core::any_value(value);
  const auto compile_start = std::chrono::steady_clock::now();
  dispatcher::compiled_model_handle compiled =
      dispatcher::core_compile_model(core, model, o.device, properties);
  const double compile_ms = milliseconds_since(compile_start);
  std::string optimal = "?";
  try {
    optimal = dispatcher::compiled_model_handle_get_property(compiled, "OPTIMAL_NUMBER_OF_INFER_REQUESTS")
                  .as_string();
  } catch (const std::exception&) {
  }
  std::vector<dispatcher::infer_request_handle> requests;
  for (int i = 0; i < o.requests; ++i) {
    requests.push_back(dispatcher::compiled_model_handle_create_request(compiled));
    fill_input(requests.back(), input, o.input);
  }
  // A warm-up round: every request once, at once (the plans of the runs' team sizes are built).
  for (auto& r : requests) dispatcher::infer_request_start_async(r);
  for (auto& r : requests) dispatcher::infer_request_wait_for(r, 600000);
  double error = 0.0;
  for (auto& r : requests) error = std::max(error, output_error(r, reference, o.reference));
  // Each request has a thread of the program that starts it again as soon as it ends, waiting
  // for it without polling, so that the program takes no processor time from the runs. Each
  // request's rate is its inferences over its own time, from the start to the end of its last
  // inference, as each of ONNX Runtime's processes times its own window: a request that ends
  // first waits for the others' last inferences, which no steady stream of requests has, and
  // that wait (up to an inference's time a request) is no part of any side's rate.
  std::vector<std::int64_t> done(requests.size(), 0);
  std::vector<double> own_ms(requests.size(), 0.0);
  const auto start = std::chrono::steady_clock::now();
  const double budget_ms = o.seconds * 1e3;
  std::vector<std::thread> drivers;
  std::atomic<bool> failed{false};
  for (std::size_t i = 0; i < requests.size(); ++i) {
    drivers.emplace_back([&, i] {
      try {
        while (milliseconds_since(start) < budget_ms) {
          dispatcher::infer_request_start_async(requests[i]);
          if (!dispatcher::infer_request_wait_for(requests[i], 600000))
            throw std::runtime_error("a request did not end");
          ++done[i];
        }
        own_ms[i] = milliseconds_since(start);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_real_networks: %s\n", e.what());
        failed = true;
      }
    });
  }
  for (auto& d : drivers) d.join();
  if (failed) throw std::runtime_error("a request failed");
  const double seconds = milliseconds_since(start) / 1e3;
  std::int64_t inferences = 0;
  double per_second = 0.0;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    inferences += done[i];
    per_second += static_cast<double>(done[i]) / (own_ms[i] / 1e3);
  }
  for (auto& r : requests) error = std::max(error, output_error(r, reference, o.reference));
  const bool within = error <= o.tolerance;
  std::printf(
      "RESULT side=%s model=%s threads=%d requests=%d goal=%s optimal=%s compile_ms=%.3f inferences=%lld "
      "seconds=%.3f per_second=%.3f all_per_second=%.3f rel_err=%.3e status=%s\n",
      o.device.c_str(), base_name(o.model).c_str(), threads, o.requests, o.goal.c_str(), optimal.c_str(),
      compile_ms, static_cast<long long>(inferences), seconds, per_second,
      static_cast<double>(inferences) / seconds, error, within ? "ok" : "inaccurate");
  return within ? 0 : 1;
}

int run(const options& o) {
  if (o.requests > 0) return run_throughput(o);
  // The device takes its thread count from the processors the process may run on, when it compiles.
  const int threads = compute::hardware_thread_count();
  const std::vector<float> input = read_floats(o.input);
  const std::vector<float> reference = read_floats(o.reference);

  dispatcher::core_handle core = dispatcher::core_create("");
  // What the process holds before any model: subtracted from the peak and steady figures.
  const double base_mb = resident_mb("VmRSS");
  auto compile_start = std::chrono::steady_clock::now();
  dispatcher::model_ptr model;
  if (!o.from_path) model = dispatcher::core_read_model(core, o.model, o.weights);
  const double read_ms = milliseconds_since(compile_start);
  core::property_map properties;
  if (!o.cache.empty()) properties[dispatcher::cache_dir_key] = core::any_value(o.cache);
  compile_start = std::chrono::steady_clock::now();
  dispatcher::compiled_model_handle compiled =
      o.from_path ? core->compile_model(o.model, o.device, properties)
                  : dispatcher::core_compile_model(core, model, o.device, properties);
  const double compile_ms = milliseconds_since(compile_start);
  // Whether the compile imported a model stored in the cache.
  bool from_cache = false;
  try {
    const std::string text =
        dispatcher::compiled_model_handle_get_property(compiled, "LOADED_FROM_CACHE").as_string();
    from_cache = text == "YES" || text == "true" || text == "1";
  } catch (const std::exception&) {
  }
  const double compiled_mb = resident_mb("VmRSS");
  // The peak of the read and compile alone, before any run adds its workspace.
  const double compile_peak_mb = resident_mb("VmHWM");
  // A service keeps the compiled model, not the model it read: released, its memory goes back
  // unless the compiled model still holds it.
  model.reset();
  const double released_mb = resident_mb("VmRSS");
  dispatcher::infer_request_handle request = dispatcher::compiled_model_handle_create_request(compiled);

  core::tensor_handle in;
  if (o.shape.empty()) {
    in = dispatcher::infer_request_get_input_tensor(request, 0);
  } else {
    in = core::tensor_handle_allocate(core::element_type_f32, o.shape, core::make_default_allocator());
    dispatcher::infer_request_set_input_tensor(request, 0, in);
  }
  if (core::tensor_handle_element_count(in) != input.size()) {
    throw std::runtime_error("the model's input holds " +
                             std::to_string(core::tensor_handle_element_count(in)) + " values but " +
                             o.input + " holds " + std::to_string(input.size()));
  }
  std::memcpy(core::tensor_handle_data_as<float>(in, core::element_type_f32), input.data(),
              input.size() * sizeof(float));

  std::vector<double> times;
  const int warmup = o.check_only ? 0 : o.warmup;
  const int runs = o.check_only ? 1 : o.runs;
  const double budget_ms = o.max_seconds * 1e3;
  const auto warmup_start = std::chrono::steady_clock::now();
  for (int i = 0; i < warmup; ++i) {
    dispatcher::infer_request_run(request);
    if (budget_ms > 0.0 && milliseconds_since(warmup_start) > 0.5 * budget_ms) break;
  }
  // The inputs of the batches the runs go through in turn, each image the input file's first.
  std::vector<core::tensor_handle> batch_inputs;
  for (const std::uint64_t batch : o.batches) {
    core::static_shape shape = o.shape;
    shape[0] = batch;
    core::tensor_handle t =
        core::tensor_handle_allocate(core::element_type_f32, shape, core::make_default_allocator());
    const std::size_t image = input.size() / std::max<std::uint64_t>(1, o.shape[0]);
    float* to = core::tensor_handle_data_as<float>(t, core::element_type_f32);
    for (std::uint64_t b = 0; b < batch; ++b)
      std::memcpy(to + b * image, input.data(), image * sizeof(float));
    batch_inputs.push_back(t);
  }
  double total_ms = 0.0;
  for (int i = 0; i < runs; ++i) {
    if (!batch_inputs.empty())
      dispatcher::infer_request_set_input_tensor(
          request, 0, batch_inputs[static_cast<std::size_t>(i) % batch_inputs.size()]);
    const auto start = std::chrono::steady_clock::now();
    dispatcher::infer_request_run(request);
    times.push_back(milliseconds_since(start));
    total_ms += times.back();
    if (budget_ms > 0.0 && total_ms > budget_ms) break;
  }
  // The check's run: the input of the shape given.
  if (!batch_inputs.empty()) {
    dispatcher::infer_request_set_input_tensor(request, 0, in);
    dispatcher::infer_request_run(request);
  }

  // Steady: resident after the runs, while the compiled model and its request are held (the model
  // read is released after compile).
  const double steady_mb = resident_mb("VmRSS");
  const double peak_mb = resident_mb("VmHWM");
  const core::tensor_handle out = dispatcher::infer_request_get_output_tensor(request, 0);
  if (core::tensor_handle_element_count(out) != reference.size()) {
    throw std::runtime_error("the model's output holds " +
                             std::to_string(core::tensor_handle_element_count(out)) + " values but " +
                             o.reference + " holds " + std::to_string(reference.size()));
  }
  const double error =
      relative_error(core::tensor_handle_data_as<float>(out, core::element_type_f32), reference);
  const bool within = error <= o.tolerance;
  const std::string fallback = host_evaluated_field(o);

  std::vector<double> sorted = times;
  std::sort(sorted.begin(), sorted.end());
  const std::size_t n = sorted.size();
  const double median = n % 2 ? sorted[n / 2] : 0.5 * (sorted[n / 2 - 1] + sorted[n / 2]);
  if (o.each_run) {
    std::fprintf(stderr, "runs_ms");
    for (const double t : times) std::fprintf(stderr, " %.3f", t);
    std::fprintf(stderr, "\n");
  }
  std::printf(
      "RESULT side=%s model=%s threads=%d read_ms=%.3f compile_ms=%.3f median_ms=%.4f min_ms=%.4f "
      "max_ms=%.4f runs=%zu rel_err=%.3e threads_after=%d base_mb=%.1f compiled_mb=%.1f released_mb=%.1f "
      "compile_peak_mb=%.1f peak_mb=%.1f steady_mb=%.1f from_cache=%s fallback=%s status=%s\n",
      o.device.c_str(), base_name(o.model).c_str(), threads, read_ms, compile_ms, median, sorted.front(),
      sorted.back(), n, error, compute::hardware_thread_count(), base_mb, compiled_mb - base_mb,
      released_mb - base_mb, compile_peak_mb - base_mb, peak_mb - base_mb, steady_mb - base_mb,
      from_cache ? "yes" : "no", fallback.c_str(), within ? "ok" : "inaccurate");
  return within ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  options o;
  if (!parse_options(argc, argv, o)) {
    std::fputs(usage_text, stderr);
    return 2;
  }
  try {
    return run(o);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_real_networks: %s on %s: %s\n", base_name(o.model).c_str(), o.device.c_str(),
                 e.what());
    std::printf("RESULT side=%s model=%s threads=%d status=error\n", o.device.c_str(),
                base_name(o.model).c_str(), compute::hardware_thread_count());
    return 2;
  }
}
