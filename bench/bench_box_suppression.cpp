// Greedy suppression of the detection units beside OpenCV's NMSBoxes on the same candidates: 1,000
// random boxes with distinct scores, at two overlap thresholds.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <opencv2/dnn/dnn.hpp>
#include <random>
#include <vector>

#include "inferium/units/detect/greedy_box_nms.hpp"

namespace {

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

}  // namespace

BENCHMARK(greedy_box_nms_units)->Arg(30)->Arg(70);
BENCHMARK(opencv_nms_boxes)->Arg(30)->Arg(70);
