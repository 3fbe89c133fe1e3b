// Detections of a single-shot detector: per image, every prior box is decoded with its location
// prediction (corner offsets, or centre and size in log space, scaled by the prior's variances
// unless the predictions carry them), the boxes of each class but the background scoring above
// the confidence threshold go best first (at most top_k) through greedy suppression, and the
// image keeps its keep_top_k best detections. Rows (image, label, score, x1, y1, x2, y2) come
// by image, then label, then descending score; the rows the detections leave free hold image -1
// and zeros.

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

#include "inferium/compute/kernels/detect/detect_support.hpp"
#include "inferium/compute/kernels/kernel_lists.hpp"
#include "inferium/ops/detection/prior_box_detection_ops.hpp"

namespace inferium::compute::detect {
namespace {

// Turns location and confidence predictions into one detection tensor of fixed size, working image
// by image. The factories at the end accept or decline a node and hand the kernel a class count,
// where 0 asks run to derive it from the input shapes. run checks the shapes, settles the row
// count and decodes an image's priors into a table before any suppression starts. From there on
// only scores and prior indices are sorted and filtered, and the corners are looked up again when
// the rows are written. Running changes no member; the working state is local to run.
struct box4 {
  float x1, y1, x2, y2;
};

// Intersection over union without reordering corners: boxes that merely touch, or a box whose
// corners are inverted, give 0. For (0,0,2,2) and (1,1,3,3) the intersection is 1 and the union 4
// + 4 - 1 = 7, so the result is about 0.14.
float box_iou(const box4& a, const box4& b) {
  const float w = std::min(a.x2, b.x2) - std::max(a.x1, b.x1);
  const float h = std::min(a.y2, b.y2) - std::max(a.y1, b.y1);
  if (w <= 0.0f || h <= 0.0f) return 0.0f;
  const float inter = w * h;
  const float total = (a.x2 - a.x1) * (a.y2 - a.y1) + (b.x2 - b.x1) * (b.y2 - b.y1) - inter;
  return total > 0.0f ? inter / total : 0.0f;
}

float clip01(float v) { return std::clamp(v, 0.0f, 1.0f); }

class detection_output_kernel final : public kernel {
 public:
  detection_output_kernel(const ops::detection_attribute_record& r, std::int64_t classes)
      : r_(r), classes_(classes), center_size_(r.code_type == ops::detection_center_size_code_type) {}

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context&) const override {
    const core::static_shape& ls = core::tensor_handle_shape(inputs[0]);
    const core::static_shape& cs = core::tensor_handle_shape(inputs[1]);
    const core::static_shape& ps = core::tensor_handle_shape(inputs[2]);
    INFERIUM_CHECK(ls.size() == 2 && cs.size() == 2 && ps.size() == 3,
                   "detections take 2-D locations and "
                   "confidences and 3-D prior boxes");
    const auto batch = static_cast<std::int64_t>(ls[0]);
    const auto priors = static_cast<std::int64_t>(ps[2] / 4);
    // Without a fixed class count it follows from the confidences: 2100 values over 100 priors
    // give 21 classes. The max avoids a division by zero when there are no priors, and the check
    // below rejects a count that does not divide evenly.
    const std::int64_t classes =
        classes_ > 0 ? classes_ : static_cast<std::int64_t>(cs[1]) / std::max<std::int64_t>(priors, 1);
    // Shared locations hold one box per prior for all labels; otherwise a prior has its own box
    // for each class.
    const std::int64_t location_classes = r_.share_location ? 1 : classes;
    INFERIUM_CHECK(static_cast<std::int64_t>(cs[1]) == priors * classes &&
                       static_cast<std::int64_t>(ls[1]) == priors * location_classes * 4,
                   "detections need ", priors * classes, " confidences and ", priors * location_classes * 4,
                   " location values per image");
    const std::vector<float> locations = float_values(inputs[0]);
    const std::vector<float> confidences = float_values(inputs[1]);
    const std::vector<float> prior_values = float_values(inputs[2]);
    // An absent limit reads as -1, meaning no limit per image. A limit of 0 is different: it drops
    // all detections below, yet the row count still comes from the last branch.
    const std::int64_t keep = r_.keep_top_k.empty() ? -1 : r_.keep_top_k.front();
    std::int64_t rows = 0;
    if (keep > 0) {
      rows = batch * keep;
    } else if (keep == -1 && r_.top_k > 0) {
      // Suppression leaves at most top_k boxes per class, so this bounds what an image can yield.
      rows = batch * r_.top_k * classes;
    } else {
      rows = batch * priors * classes;
    }
    std::vector<float> result;
    result.reserve(static_cast<std::size_t>(rows) * 7);
    for (std::int64_t n = 0; n < batch; ++n) {
      // A single set of priors serves the whole batch; otherwise image n reads its own set.
      const std::int64_t prior_image = ps[0] == 1 ? 0 : n;
      const float* prior = prior_values.data() + prior_image * static_cast<std::int64_t>(ps[1]) * priors * 4;
      std::vector<box4> decoded(static_cast<std::size_t>(priors * location_classes));
      for (std::int64_t p = 0; p < priors; ++p) {
        for (std::int64_t l = 0; l < location_classes; ++l) {
          // Locations are laid out by image, prior, location class and then 4 values.
          const float* loc = locations.data() + (n * priors + p) * location_classes * 4 + l * 4;
          decoded[static_cast<std::size_t>(p * location_classes + l)] = decode(prior, priors, p, loc);
        }
      }
      // (score, prior) of every kept detection, by label.
      std::map<std::int64_t, std::vector<std::pair<float, std::int64_t>>> kept;
      std::int64_t total = 0;
      for (std::int64_t c = 0; c < classes; ++c) {
        if (c == r_.background_label_id) continue;
        std::vector<std::pair<float, std::int64_t>> candidates;
        for (std::int64_t p = 0; p < priors; ++p) {
          const float score = confidences[static_cast<std::size_t>((n * priors + p) * classes + c)];
          if (score > r_.confidence_threshold) candidates.emplace_back(score, p);
        }
        // The sort is stable, so equal scores stay in prior order and the outcome is
        // deterministic. It has to precede the top_k cut, which would otherwise drop arbitrary
        // boxes.
        std::stable_sort(candidates.begin(), candidates.end(),
                         [](const auto& x, const auto& y) { return x.first > y.first; });
        if (r_.top_k > -1 && static_cast<std::int64_t>(candidates.size()) > r_.top_k) {
          candidates.resize(static_cast<std::size_t>(r_.top_k));
        }
        const std::int64_t l = r_.share_location ? 0 : c;
        auto box_of = [&](std::int64_t p) {
          return decoded[static_cast<std::size_t>(p * location_classes + l)];
        };
        std::vector<std::pair<float, std::int64_t>> chosen;
        // Only boxes already chosen can suppress, so a box that was itself suppressed removes
        // nothing. An overlap equal to the threshold is kept.
        for (const auto& k : candidates) {
          const bool suppressed = std::any_of(chosen.begin(), chosen.end(), [&](const auto& j) {
            return box_iou(box_of(k.second), box_of(j.second)) > r_.nms_threshold;
          });
          if (!suppressed) chosen.push_back(k);
        }
        total += static_cast<std::int64_t>(chosen.size());
        if (!chosen.empty()) kept[c] = std::move(chosen);
      }
      // The limit applies across labels: with keep 2, scores 0.9 and 0.3 for label 1 and 0.8 for
      // label 2 leave 0.9 and 0.8. On equal scores the lower label wins, because the map is walked
      // in label order and the sort is stable.
      if (keep > -1 && total > keep) {
        std::vector<std::tuple<float, std::int64_t, std::int64_t>> all;
        for (const auto& [c, list] : kept) {
          for (const auto& k : list) all.emplace_back(k.first, c, k.second);
        }
        std::stable_sort(all.begin(), all.end(),
                         [](const auto& x, const auto& y) { return std::get<0>(x) > std::get<0>(y); });
        all.resize(static_cast<std::size_t>(keep));
        kept.clear();
        for (const auto& [score, c, p] : all) kept[c].emplace_back(score, p);
        for (auto& [c, list] : kept) {
          std::stable_sort(list.begin(), list.end(),
                           [](const auto& x, const auto& y) { return x.first > y.first; });
        }
      }
      for (const auto& [c, list] : kept) {
        const std::int64_t l = r_.share_location ? 0 : c;
        for (const auto& [score, p] : list) {
          // A copy, so clipping here changes only the written row; suppression has already used
          // the unclipped corners.
          box4 b = decoded[static_cast<std::size_t>(p * location_classes + l)];
          if (r_.clip_after_nms) b = {clip01(b.x1), clip01(b.y1), clip01(b.x2), clip01(b.y2)};
          result.insert(result.end(),
                        {static_cast<float>(n), static_cast<float>(c), score, b.x1, b.y1, b.x2, b.y2});
        }
      }
    }
    INFERIUM_CHECK(static_cast<std::int64_t>(result.size()) <= rows * 7, "more detections than output rows");
    // Padding comes once, after the last image. With 2 images, keep 3 and 1 and 2 detections, rows
    // 0 to 2 are detections and rows 3 to 5 are padding.
    while (static_cast<std::int64_t>(result.size()) < rows * 7)
      result.insert(result.end(), {-1.0f, 0, 0, 0, 0, 0, 0});
    store_floats(output_shaped(outputs, 0, {1, 1, static_cast<std::uint64_t>(rows), 7}), result);
  }

 private:
  box4 decode(const float* prior, std::int64_t priors, std::int64_t p, const float* loc) const {
    const float* pb = prior + p * 4;
    float var[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    // Variances follow the corners of all priors in the same set, hence the offset of priors * 4.
    // When the predictions already include them, the factors stay 1.
    if (!r_.variance_encoded_in_target) std::copy_n(prior + priors * 4 + p * 4, 4, var);
    box4 b{};
    if (center_size_) {
      const float pw = pb[2] - pb[0], ph = pb[3] - pb[1];
      const float cx = 0.5f * (pb[0] + pb[2]), cy = 0.5f * (pb[1] + pb[3]);
      // Centre offsets are relative to the prior's size: a prior from 0.2 to 0.6 with variance 0.1
      // and offset 1 moves its centre from 0.4 to 0.1 * 1 * 0.4 + 0.4 = 0.44. A size prediction of
      // 0 keeps the prior's size, since exp(0) is 1.
      const float x = var[0] * loc[0] * pw + cx, y = var[1] * loc[1] * ph + cy;
      const float w = std::exp(var[2] * loc[2]) * pw, h = std::exp(var[3] * loc[3]) * ph;
      b = {x - 0.5f * w, y - 0.5f * h, x + 0.5f * w, y + 0.5f * h};
    } else {
      b = {pb[0] + var[0] * loc[0], pb[1] + var[1] * loc[1], pb[2] + var[2] * loc[2],
           pb[3] + var[3] * loc[3]};
    }
    // Clipping at this point also affects the overlaps measured in suppression.
    if (r_.clip_before_nms) b = {clip01(b.x1), clip01(b.y1), clip01(b.x2), clip01(b.y2)};
    return b;
  }

  // Held by value, so the kernel does not depend on the node's lifetime.
  ops::detection_attribute_record r_;
  std::int64_t classes_;
  bool center_size_;
};

// Taken: three inputs, prior boxes of 4 normalised values, label ids as they are.
bool record_taken(const graph::node_base& node, const ops::detection_attribute_record& r) {
  // Only the type of the locations is tested here; float_values throws during the run if another
  // input is neither f32 nor f16.
  return node.input_count() == 3 && is_float_type(node.input_element_type(0)) && r.normalized &&
         !r.decrease_label_id;
}

kernel_ptr make_detection_output_v1(const graph::node_base& node) {
  const auto* op = dynamic_cast<const ops::prior_box_detection_op_v1*>(&node);
  // A class count of 0 or less is declined because the kernel would take it as a request to derive
  // the count.
  if (op == nullptr || !record_taken(node, op->attributes()) || op->class_count() <= 0) return nullptr;
  return std::make_unique<detection_output_kernel>(op->attributes(), op->class_count());
}

kernel_ptr make_detection_output_v8(const graph::node_base& node) {
  const auto* op = dynamic_cast<const ops::prior_box_detection_op_v8*>(&node);
  if (op == nullptr || !record_taken(node, op->attributes())) return nullptr;
  return std::make_unique<detection_output_kernel>(op->attributes(), 0);
}

}  // namespace

void add_detection_output_kernels(kernel_table& table) {
  table.add("detection_output", "opset1", make_detection_output_v1);
  table.add("detection_output", "opset8", make_detection_output_v8);
}

}  // namespace inferium::compute::detect
