// Greedy suppression of the detection units beside OpenCV's NMSBoxes on the same candidates: 1,000
// random boxes with distinct scores, at two overlap thresholds.
//
// Non-maximum suppression (non_max_suppression, its ninth-set version, as a converter writes ONNX's
// NonMaxSuppression: boxes, scores, the largest count and the overlap threshold) on the devices,
// on the cases that bench/box_suppression.py writes into a folder named by the environment
// variable INFERIUM_BOX_SUPPRESSION_DATA (skipped without it):
//   box_suppression/<case>/<ACC|GFX>             a request of a model of the one operation;
//   box_suppression_selection/<case>/kernel      the kernel's selection alone;
//   box_suppression_selection/<case>/host        the host evaluation's selection alone;
//   box_suppression/<case>/<ACC|GFX>/host_evaluation
//                                                the request with the operation on host evaluation, as
//                                                before it had a kernel.
// Each checks that the kept rows are torchvision.ops.nms's (of each class, in its order). The host-evaluation
// requests replace the operation's kernel for the rest of the process: they are registered last, and
// box_suppression.py runs each measurement in a process of its own. The devices take as many threads
// as the process's processor affinity holds.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <opencv2/dnn/dnn.hpp>
#include <random>
#include <string>
#include <vector>

#include "inferium/compute/kernel.hpp"
#include "inferium/compute/kernels/detect/greedy_suppression.hpp"
#include "inferium/dispatcher/compiled_model_handles.hpp"
#include "inferium/dispatcher/engine_core.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/detection/box_suppression_ops.hpp"
#include "inferium/units/detect/greedy_box_nms.hpp"

namespace {

using namespace inferium;

struct candidates {
  std::vector<double> boxes;
  std::vector<double> scores;
  std::vector<cv::Rect2d> rects;
  std::vector<float> float_scores;
};

const candidates& thousand_candidates() {
  static const candidates c = [] {
    candidates made;
    std::mt19937 engine(7);
    std::uniform_real_distribution<double> corner(0.0, 600.0);
    std::uniform_real_distribution<double> extent(10.0, 80.0);
    for (int i = 0; i < 1000; ++i) {
      const double x = corner(engine), y = corner(engine), w = extent(engine), h = extent(engine);
      made.boxes.insert(made.boxes.end(), {x, y, x + w, y + h});
      made.rects.emplace_back(x, y, w, h);
      made.scores.push_back((i * 7919 % 1000 + 1) / 1001.0);
      made.float_scores.push_back(static_cast<float>(made.scores.back()));
    }
    return made;
  }();
  return c;
}

void greedy_box_nms_units(benchmark::State& state) {
  const candidates& c = thousand_candidates();
  const double threshold = static_cast<double>(state.range(0)) / 100.0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(inferium::units::greedy_box_nms(c.scores, c.boxes.data(), -1, threshold));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(c.scores.size()));
}

void opencv_nms_boxes(benchmark::State& state) {
  const candidates& c = thousand_candidates();
  const float threshold = static_cast<float>(state.range(0)) / 100.0f;
  std::vector<int> kept;
  for (auto _ : state) {
    cv::dnn::NMSBoxes(c.rects, c.float_scores, 0.0f, threshold, kept);
    benchmark::DoNotOptimize(kept.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(c.scores.size()));
}

BENCHMARK(greedy_box_nms_units)->Arg(30)->Arg(70);
BENCHMARK(opencv_nms_boxes)->Arg(30)->Arg(70);

// ---- The cases of box_suppression.py.

const char* const case_names[] = {"random_3000", "ssdlite_27000", "ssdlite_classes"};

// One case: boxes [1, N, 4], scores [1, C, N], the overlap threshold and torchvision's kept rows
// (batch, class, box).
struct suppression_case {
  std::vector<float> boxes, scores;
  float overlap = 0.0f;
  std::vector<std::int64_t> kept;
  std::string error;

  std::uint64_t box_count() const { return boxes.size() / 4; }
  std::uint64_t class_count() const { return scores.size() / box_count(); }
};

template <typename T>
std::vector<T> read_values(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<T> values(bytes.size() / sizeof(T));
  if (!values.empty()) std::memcpy(values.data(), bytes.data(), values.size() * sizeof(T));
  return values;
}

suppression_case read_case(const std::string& name) {
  suppression_case c;
  const char* folder = std::getenv("INFERIUM_BOX_SUPPRESSION_DATA");
  if (folder == nullptr) {
    c.error = "INFERIUM_BOX_SUPPRESSION_DATA names no folder (bench/box_suppression.py make writes one)";
    return c;
  }
  const std::string stem = std::string(folder) + "/" + name;
  c.boxes = read_values<float>(stem + ".boxes.f32");
  c.scores = read_values<float>(stem + ".scores.f32");
  c.kept = read_values<std::int64_t>(stem + ".kept.i64");
  std::ifstream overlap(stem + ".overlap.txt");
  overlap >> c.overlap;
  if (c.boxes.empty() || c.boxes.size() % 4 != 0 || c.scores.size() % (c.boxes.size() / 4) != 0 ||
      c.kept.size() % 3 != 0 || !overlap) {
    c.error = "no case " + stem + " (bench/box_suppression.py make writes it)";
  }
  return c;
}

// non_max_suppression of the ninth set over the case's boxes, with the largest count the number of
// boxes and results in grouped order (by class, each in descending scores).
std::shared_ptr<graph::model> suppression_model(const suppression_case& c) {
  const std::uint64_t n = c.box_count();
  auto boxes =
      graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_static_shape({1, n, 4}));
  auto scores = graph::make_graph_input_node(core::element_type_f32,
                                             core::partial_shape_from_static_shape({1, c.class_count(), n}));
  auto count = std::make_shared<graph::constant_node>(
      core::element_type_i64, core::static_shape{}, std::vector<std::int64_t>{static_cast<std::int64_t>(n)});
  auto overlap = std::make_shared<graph::constant_node>(core::element_type_f32, core::static_shape{},
                                                        std::vector<float>{c.overlap});
  auto nms = std::make_shared<ops::scored_box_suppression_second_op>(
      graph::output_port_list{boxes->output_port(0), scores->output_port(0), count->output_port(0),
                              overlap->output_port(0)},
      ops::scored_box_suppression_second_box_encoding::corner, false);
  return graph::model::construct_results_parameters({graph::make_result_node(nms->output_port(0))},
                                                    {boxes, scores}, "box_suppression");
}

core::tensor_handle wrap(std::vector<float>& v, const core::static_shape& shape) {
  return core::tensor_handle_wrap_memory(core::element_type_f32, shape, v.data());
}

bool kept_matches(const core::tensor_handle& triplets, const std::vector<std::int64_t>& kept) {
  if (core::tensor_handle_element_count(triplets) != kept.size()) return false;
  const auto* t = static_cast<const std::int64_t*>(core::tensor_handle_data(triplets));
  return std::equal(kept.begin(), kept.end(), t);
}

void device_suppression(benchmark::State& state, std::string name, std::string device, bool host_evaluation) {
  suppression_case c = read_case(name);
  if (!c.error.empty()) {
    state.SkipWithError(c.error.c_str());
    return;
  }
  if (host_evaluation) {
    for (const char* version : {"opset1", "opset3", "opset4", "opset5", "opset9"}) {
      compute::register_kernel("non_max_suppression", version, compute::make_host_evaluation_kernel);
    }
  }
  const std::uint64_t n = c.box_count();
  const dispatcher::core_handle core = dispatcher::core_create("");
  const auto compiled = dispatcher::core_compile_model(core, suppression_model(c), device, {});
  const auto request = dispatcher::compiled_model_handle_create_request(compiled);
  dispatcher::infer_request_set_input_tensor(request, 0, wrap(c.boxes, {1, n, 4}));
  dispatcher::infer_request_set_input_tensor(request, 1, wrap(c.scores, {1, c.class_count(), n}));
  dispatcher::infer_request_run(request);
  if (!kept_matches(dispatcher::infer_request_get_output_tensor(request, 0), c.kept)) {
    state.SkipWithError("the kept boxes are not torchvision's");
    return;
  }
  for (auto _ : state) dispatcher::infer_request_run(request);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(c.scores.size()));
}

void selection(benchmark::State& state, std::string name, bool host) {
  suppression_case c = read_case(name);
  if (!c.error.empty()) {
    state.SkipWithError(c.error.c_str());
    return;
  }
  const auto n = static_cast<std::int64_t>(c.box_count());
  ops::box_suppression_settings settings;
  settings.max_per_class = n;
  settings.overlap_threshold = c.overlap;
  const ops::box_suppression_extents extents{1, static_cast<std::int64_t>(c.class_count()), n};
  const auto select = host ? ops::box_suppression_select : compute::detect::select_suppressed_boxes;
  const std::vector<ops::box_suppression_selection> first =
      select(c.boxes.data(), c.scores.data(), extents, settings);
  bool same = 3 * first.size() == c.kept.size();
  for (std::size_t r = 0; same && r < first.size(); ++r) {
    same = first[r].batch == c.kept[3 * r] && first[r].class_index == c.kept[3 * r + 1] &&
           first[r].box == c.kept[3 * r + 2];
  }
  if (!same) {
    state.SkipWithError("the kept boxes are not torchvision's");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(select(c.boxes.data(), c.scores.data(), extents, settings));
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(c.scores.size()));
}

const bool registered = [] {
  for (const char* name : case_names) {
    for (const char* device : {"ACC", "GFX"}) {
      benchmark::RegisterBenchmark(("box_suppression/" + std::string(name) + "/" + device).c_str(),
                                   device_suppression, name, device, false)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
    benchmark::RegisterBenchmark(("box_suppression_selection/" + std::string(name) + "/kernel").c_str(),
                                 selection, name, false)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("box_suppression_selection/" + std::string(name) + "/host").c_str(),
                                 selection, name, true)
        ->Unit(benchmark::kMillisecond);
  }
  // Last: they leave the operation on host evaluation for the rest of the process.
  for (const char* name : case_names) {
    for (const char* device : {"ACC", "GFX"}) {
      benchmark::RegisterBenchmark(
          ("box_suppression/" + std::string(name) + "/" + device + "/host_evaluation").c_str(),
          device_suppression, name, device, true)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
  }
  return true;
}();

}  // namespace
