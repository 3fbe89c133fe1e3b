// Kernels of the box stages of two-stage detectors: prior boxes laid over every cell of a feature
// map grid, the boxes of highest probability, box features pooled from a feature pyramid, and the
// final per-class detections.

#include <algorithm>
#include <cmath>
#include <numeric>

#include "inferium/compute/kernels/detect/detect_support.hpp"
#include "inferium/compute/kernels/kernel_lists.hpp"
#include "inferium/ops/detection/detection_postprocessing_ops.hpp"

namespace inferium::compute::detect {
namespace {

// ---- prior grid ----
// Every prior [P, 4] is shifted to the centre of every cell of the feature map's H x W grid:
// cell (h, w) adds ((w + 0.5) sx, (h + 0.5) sy) to both corners. A stride of 0 is the image's
// extent over the grid's (the grid size from the attributes when given, else the map's).
// Output [H, W, P, 4], or [H W P, 4] flattened.

class prior_grid_kernel final : public kernel {
 public:
  explicit prior_grid_kernel(const ops::prior_grid_op::attributes& a) : a_(a) {}

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context&) const override {
    const core::static_shape& ps = core::tensor_handle_shape(inputs[0]);
    const core::static_shape& fs = core::tensor_handle_shape(inputs[1]);
    const core::static_shape& is = core::tensor_handle_shape(inputs[2]);
    INFERIUM_CHECK(ps.size() == 2 && ps[1] == 4 && fs.size() == 4 && is.size() == 4,
                   "a prior grid takes priors [P, 4], a 4-D feature map and a 4-D image");
    const std::uint64_t priors = ps[0], height = fs[2], width = fs[3];
    const float grid_h = static_cast<float>(a_.h != 0 ? static_cast<std::uint64_t>(a_.h) : height);
    const float grid_w = static_cast<float>(a_.w != 0 ? static_cast<std::uint64_t>(a_.w) : width);
    const float sx = a_.stride_x != 0.0f ? a_.stride_x : static_cast<float>(is[3]) / grid_w;
    const float sy = a_.stride_y != 0.0f ? a_.stride_y : static_cast<float>(is[2]) / grid_h;
    const core::static_shape shape = a_.flatten ? core::static_shape{height * width * priors, 4}
                                                : core::static_shape{height, width, priors, 4};
    core::tensor_handle& out = output_shaped(outputs, 0, shape);
    const std::vector<float> prior = float_values(inputs[0]);
    std::vector<float> result;
    result.reserve(height * width * priors * 4);
    for (std::uint64_t h = 0; h < height; ++h) {
      const float cy = (static_cast<float>(h) + 0.5f) * sy;
      for (std::uint64_t w = 0; w < width; ++w) {
        const float cx = (static_cast<float>(w) + 0.5f) * sx;
        for (std::uint64_t p = 0; p < priors; ++p) {
          const float* b = prior.data() + p * 4;
          result.insert(result.end(), {b[0] + cx, b[1] + cy, b[2] + cx, b[3] + cy});
        }
      }
    }
    store_floats(out, result);
  }

 private:
  ops::prior_grid_op::attributes a_;
};

kernel_ptr make_prior_grid(const graph::node_base& node) {
  const auto* op = dynamic_cast<const ops::prior_grid_op*>(&node);
  if (op == nullptr || !is_float_type(node.input_element_type(0)) || op->get_attributes().h < 0 ||
      op->get_attributes().w < 0) {
    return nullptr;
  }
  return std::make_unique<prior_grid_kernel>(op->get_attributes());
}

// ---- top boxes ----
// The max_rois boxes of highest probability, in descending order of probability (the lower index
// first on a tie); rows beyond the number of boxes are 0.

class top_rois_kernel final : public kernel {
 public:
  explicit top_rois_kernel(std::int64_t count) : count_(count) {}

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context&) const override {
    const core::static_shape& bs = core::tensor_handle_shape(inputs[0]);
    INFERIUM_CHECK(bs.size() == 2 && bs[1] == 4, "the top boxes are chosen from boxes [N, 4]");
    core::tensor_handle& out = output_shaped(outputs, 0, {static_cast<std::uint64_t>(count_), 4});
    const std::vector<float> boxes = float_values(inputs[0]);
    const std::vector<float> probabilities = float_values(inputs[1]);
    INFERIUM_CHECK(probabilities.size() == bs[0], "one probability per box: ", probabilities.size(), " for ",
                   bs[0]);
    std::vector<std::size_t> order(bs[0]);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t x, std::size_t y) { return probabilities[x] > probabilities[y]; });
    std::vector<float> result(static_cast<std::size_t>(count_) * 4, 0.0f);
    const std::size_t kept = std::min(order.size(), static_cast<std::size_t>(count_));
    for (std::size_t k = 0; k < kept; ++k) std::copy_n(boxes.data() + order[k] * 4, 4, result.data() + k * 4);
    store_floats(out, result);
  }

 private:
  std::int64_t count_;
};

kernel_ptr make_top_rois(const graph::node_base& node) {
  const auto* op = dynamic_cast<const ops::top_rois_op*>(&node);
  if (op == nullptr || !is_float_type(node.input_element_type(0)) || op->max_rois() < 0) return nullptr;
  return std::make_unique<top_rois_kernel>(op->max_rois());
}

// ---- features from a pyramid ----
// Each box [x1, y1, x2, y2] in image pixels picks its pyramid level from its size (boxes of 224
// pixels on a side go to level 2, each doubling one level up, clamped to the levels there are;
// the size counts whole pixels, x2 - x1 + 1), then is pooled from that level into S x S bins by
// averaging bilinear samples, the level's scale being 1 / pyramid_scales[level]. Aligned boxes
// are shifted by half a cell; others get an extent of at least 1. Output 1 is the boxes.

class pyramid_pooling_kernel final : public kernel {
 public:
  explicit pyramid_pooling_kernel(const ops::roi_feature_pyramid_op::attributes& a) : a_(a) {}

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context&) const override {
    const core::static_shape& bs = core::tensor_handle_shape(inputs[0]);
    INFERIUM_CHECK(bs.size() == 2 && bs[1] == 4, "pyramid pooling takes boxes [R, 4]");
    const std::size_t levels = inputs.size() - 1;
    INFERIUM_CHECK(levels == a_.pyramid_scales.size(), "pyramid pooling has ", a_.pyramid_scales.size(),
                   " scales for ", levels, " feature maps");
    const std::uint64_t channels = core::tensor_handle_shape(inputs[1])[1];
    const auto size = static_cast<std::uint64_t>(a_.output_size);
    const std::vector<float> boxes = float_values(inputs[0]);
    std::vector<std::vector<float>> maps(levels);
    for (std::size_t l = 0; l < levels; ++l) {
      const core::static_shape& fs = core::tensor_handle_shape(inputs[l + 1]);
      INFERIUM_CHECK(fs.size() == 4 && fs[0] == 1 && fs[1] == channels, "pyramid level ", l, " must be [1, ",
                     channels, ", H, W]");
      maps[l] = float_values(inputs[l + 1]);
    }
    const std::uint64_t count = bs[0];
    std::vector<float> result(count * channels * size * size, 0.0f);
    const float offset = a_.aligned ? 0.5f : 0.0f;
    for (std::uint64_t r = 0; r < count; ++r) {
      const float* box = boxes.data() + r * 4;
      const float area = (box[2] - box[0] + 1.0f) * (box[3] - box[1] + 1.0f);
      std::int64_t level = 0;
      if (area > 0.0f) {
        level = static_cast<std::int64_t>(std::floor(2.0f + std::log2(std::sqrt(area) / 224.0f + 1e-6f)));
        level = std::clamp<std::int64_t>(level, 0, static_cast<std::int64_t>(levels) - 1);
      }
      const core::static_shape& fs = core::tensor_handle_shape(inputs[static_cast<std::size_t>(level) + 1]);
      const auto height = static_cast<std::int64_t>(fs[2]), width = static_cast<std::int64_t>(fs[3]);
      const float scale = 1.0f / static_cast<float>(a_.pyramid_scales[static_cast<std::size_t>(level)]);
      const float x1 = box[0] * scale - offset, y1 = box[1] * scale - offset;
      float box_w = box[2] * scale - offset - x1, box_h = box[3] * scale - offset - y1;
      if (!a_.aligned) {
        box_w = std::max(box_w, 1.0f);
        box_h = std::max(box_h, 1.0f);
      }
      const float bin_w = box_w / static_cast<float>(size), bin_h = box_h / static_cast<float>(size);
      const auto sy = a_.sampling_ratio > 0
                          ? a_.sampling_ratio
                          : static_cast<std::int64_t>(std::ceil(box_h / static_cast<float>(size)));
      const auto sx = a_.sampling_ratio > 0
                          ? a_.sampling_ratio
                          : static_cast<std::int64_t>(std::ceil(box_w / static_cast<float>(size)));
      const float divisor = static_cast<float>(std::max<std::int64_t>(sx * sy, 1));
      for (std::uint64_t c = 0; c < channels; ++c) {
        const float* plane =
            maps[static_cast<std::size_t>(level)].data() + c * static_cast<std::uint64_t>(height * width);
        for (std::uint64_t ph = 0; ph < size; ++ph) {
          for (std::uint64_t pw = 0; pw < size; ++pw) {
            float sum = 0.0f;
            for (std::int64_t iy = 0; iy < sy; ++iy) {
              const float y = y1 + static_cast<float>(ph) * bin_h +
                              (static_cast<float>(iy) + 0.5f) * bin_h / static_cast<float>(sy);
              for (std::int64_t ix = 0; ix < sx; ++ix) {
                const float x = x1 + static_cast<float>(pw) * bin_w +
                                (static_cast<float>(ix) + 0.5f) * bin_w / static_cast<float>(sx);
                sum += bilinear_sample(plane, height, width, y, x);
              }
            }
            result[((r * channels + c) * size + ph) * size + pw] = sum / divisor;
          }
        }
      }
    }
    store_floats(output_shaped(outputs, 0, {count, channels, size, size}), result);
    store_floats(output_shaped(outputs, 1, {count, 4}), boxes);
  }

 private:
  ops::roi_feature_pyramid_op::attributes a_;
};

kernel_ptr make_pyramid_pooling(const graph::node_base& node) {
  const auto* op = dynamic_cast<const ops::roi_feature_pyramid_op*>(&node);
  if (op == nullptr || !is_float_type(node.input_element_type(0))) return nullptr;
  const ops::roi_feature_pyramid_op::attributes& a = op->get_attributes();
  if (a.output_size <= 0 || a.sampling_ratio < 0 || a.pyramid_scales.size() + 1 != node.input_count())
    return nullptr;
  for (std::int64_t s : a.pyramid_scales) {
    if (s <= 0) return nullptr;
  }
  return std::make_unique<pyramid_pooling_kernel>(a);
}

// ---- per-class detections ----
// Each box [x1, y1, x2, y2] (whole pixels: x2 - x1 + 1 wide) is refined for every class by that
// class's deltas divided by the delta weights (size deltas capped at max_delta_log_wh) and
// clipped to the image. With class-agnostic regression one set of deltas refines the box for every
// class: the set of class 1, the first class after the background, where a class-agnostic box
// head puts its one regression (its deltas hold a background set and a foreground set); the other
// sets are not read. With only the background class there is nothing to detect. Then, for every
// class but the background class 0, the boxes scoring above the threshold go best first through
// greedy suppression, at most post_nms_count per class; the max_detections_per_image best of all
// classes come out by descending score (boxes, classes, scores), the rows they leave free 0.

class class_detection_kernel final : public kernel {
 public:
  explicit class_detection_kernel(const ops::detection_output_op::attributes& a) : a_(a) {}

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context&) const override {
    const core::static_shape& bs = core::tensor_handle_shape(inputs[0]);
    const auto classes = static_cast<std::uint64_t>(a_.num_classes);
    INFERIUM_CHECK(bs.size() == 2 && bs[1] == 4 &&
                       core::tensor_handle_element_count(inputs[1]) == bs[0] * 4 * classes &&
                       core::tensor_handle_element_count(inputs[2]) == bs[0] * classes,
                   "detections take boxes [N, 4], deltas [N, 4 K] and scores [N, K] for K = ", classes);
    const std::vector<float> boxes = float_values(inputs[0]);
    const std::vector<float> deltas = float_values(inputs[1]);
    const std::vector<float> scores = float_values(inputs[2]);
    const std::vector<float> info = float_values(inputs[3]);
    INFERIUM_CHECK(info.size() >= 2, "the image information holds height and width");
    const std::uint64_t count = bs[0];
    std::vector<float> refined(count * classes * 4);
    for (std::uint64_t i = 0; i < count; ++i) {
      const float* b = boxes.data() + i * 4;
      const float w = b[2] - b[0] + 1.0f, h = b[3] - b[1] + 1.0f;
      const float cx = b[0] + 0.5f * w, cy = b[1] + 0.5f * h;
      for (std::uint64_t c = 0; c < classes; ++c) {
        const std::uint64_t source =
            a_.class_agnostic_box_regression ? std::min<std::uint64_t>(1, classes - 1) : c;
        const float* d = deltas.data() + (i * classes + source) * 4;
        const float dx = d[0] / a_.deltas_weights[0], dy = d[1] / a_.deltas_weights[1];
        const float dw = std::min(d[2] / a_.deltas_weights[2], a_.max_delta_log_wh);
        const float dh = std::min(d[3] / a_.deltas_weights[3], a_.max_delta_log_wh);
        const float px = dx * w + cx, py = dy * h + cy;
        const float pw = std::exp(dw) * w, ph = std::exp(dh) * h;
        float* r = refined.data() + (i * classes + c) * 4;
        r[0] = std::clamp(px - 0.5f * pw, 0.0f, info[1] - 1.0f);
        r[1] = std::clamp(py - 0.5f * ph, 0.0f, info[0] - 1.0f);
        r[2] = std::clamp(px + 0.5f * pw - 1.0f, 0.0f, info[1] - 1.0f);
        r[3] = std::clamp(py + 0.5f * ph - 1.0f, 0.0f, info[0] - 1.0f);
      }
    }
    auto iou = [&](const float* p, const float* q) {
      const float w = std::max(0.0f, std::min(p[2], q[2]) - std::max(p[0], q[0]) + 1.0f);
      const float h = std::max(0.0f, std::min(p[3], q[3]) - std::max(p[1], q[1]) + 1.0f);
      const float inter = w * h;
      const float total =
          (p[2] - p[0] + 1.0f) * (p[3] - p[1] + 1.0f) + (q[2] - q[0] + 1.0f) * (q[3] - q[1] + 1.0f) - inter;
      return total > 0.0f ? inter / total : 0.0f;
    };
    struct detection {
      float score;
      std::uint64_t class_index, box;
    };
    std::vector<detection> all;
    for (std::uint64_t c = 1; c < classes; ++c) {
      std::vector<detection> candidates;
      for (std::uint64_t i = 0; i < count; ++i) {
        const float s = scores[i * classes + c];
        if (s > a_.score_threshold) candidates.push_back({s, c, i});
      }
      std::stable_sort(candidates.begin(), candidates.end(),
                       [](const detection& x, const detection& y) { return x.score > y.score; });
      std::vector<detection> kept;
      for (const detection& k : candidates) {
        if (static_cast<std::int64_t>(kept.size()) >= a_.post_nms_count) break;
        const float* kb = refined.data() + (k.box * classes + c) * 4;
        if (std::none_of(kept.begin(), kept.end(), [&](const detection& j) {
              return iou(kb, refined.data() + (j.box * classes + c) * 4) > a_.nms_threshold;
            })) {
          kept.push_back(k);
        }
      }
      all.insert(all.end(), kept.begin(), kept.end());
    }
    std::stable_sort(all.begin(), all.end(),
                     [](const detection& x, const detection& y) { return x.score > y.score; });
    const auto rows = static_cast<std::uint64_t>(a_.max_detections_per_image);
    if (all.size() > rows) all.resize(rows);
    std::vector<float> out_boxes(rows * 4, 0.0f), out_scores(rows, 0.0f);
    std::vector<std::int64_t> out_classes(rows, 0);
    for (std::size_t k = 0; k < all.size(); ++k) {
      std::copy_n(refined.data() + (all[k].box * classes + all[k].class_index) * 4, 4,
                  out_boxes.data() + k * 4);
      out_classes[k] = static_cast<std::int64_t>(all[k].class_index);
      out_scores[k] = all[k].score;
    }
    store_floats(output_shaped(outputs, 0, {rows, 4}), out_boxes);
    store_integers(output_shaped(outputs, 1, {rows}), out_classes);
    store_floats(output_shaped(outputs, 2, {rows}), out_scores);
  }

 private:
  ops::detection_output_op::attributes a_;
};

kernel_ptr make_class_detections(const graph::node_base& node) {
  const auto* op = dynamic_cast<const ops::detection_output_op*>(&node);
  if (op == nullptr || !is_float_type(node.input_element_type(0))) return nullptr;
  const ops::detection_output_op::attributes& a = op->get_attributes();
  if (a.num_classes <= 0 || a.deltas_weights.size() != 4 || a.max_detections_per_image < 0 ||
      a.post_nms_count < 0) {
    return nullptr;
  }
  return std::make_unique<class_detection_kernel>(a);
}

}  // namespace

void add_detectron_kernels(kernel_table& table) {
  table.add("detectron_detection_output", "opset6", make_class_detections);
  table.add("detectron_roi_feature_extractor", "opset6", make_pyramid_pooling);
  table.add("detectron_prior_grid_generator", "opset6", make_prior_grid);
  table.add("detectron_topk_rois", "opset6", make_top_rois);
}

}  // namespace inferium::compute::detect
