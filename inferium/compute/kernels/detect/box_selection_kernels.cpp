// Multi-class box selection of batches of boxes [B, N, 4] (x1, y1, x2, y2) scored per class
// [B, C, N]: per batch item and class (the background class skipped) the boxes scoring above the
// threshold, best first and at most nms_top_k of them, are selected either by greedy suppression
// with a threshold that may shrink after each kept box, or by decaying every score by its overlap
// with the better boxes. Each item then keeps its keep_top_k best rows, and the rows are ordered
// by class or by score, per item or across the batch. Outputs: the rows (class, score, x1, y1,
// x2, y2), their box index in the boxes flattened to rows of 4 (b N + n), and the row count of
// each item, exactly as many rows as were selected. The later multi-class form also takes boxes
// per class [C, M, 4] with scores [C, M] and the number of boxes of each batch item [B]: item b
// owns the next that many boxes of every class, and a row's index is c M + m.

#include <algorithm>
#include <cmath>

#include "inferium/compute/kernels/detect/detect_support.hpp"
#include "inferium/compute/kernels/kernel_lists.hpp"
#include "inferium/ops/detection/box_selection_op.hpp"
#include "inferium/ops/detection/multi_class_box_selection_ops.hpp"

namespace inferium::compute::detect {
namespace {

enum class row_order { by_class, by_score, unordered };

struct selection_rules {
  row_order order = row_order::unordered;
  bool across_batch = false;
  float score_threshold = 0.0f;
  std::int32_t per_class_limit = -1;
  std::int32_t per_item_limit = -1;
  std::int32_t background_class = -1;
  bool normalized = true;
  // Greedy suppression.
  float overlap_threshold = 0.0f;
  float shrink = 1.0f;
  // Score decay (matrix form).
  bool decay = false;
  bool gaussian = false;
  float sigma = 2.0f;
  float post_threshold = 0.0f;
};

struct selected_row {
  std::int64_t batch, class_index;
  std::int64_t box;    // within the boxes the selection of its item and class chose from
  std::int64_t index;  // of its box in the boxes input flattened to rows of 4
  float score;
};

float box_overlap(const float* a, const float* b, bool normalized) {
  const float extra = normalized ? 0.0f : 1.0f;
  const float ax1 = std::min(a[0], a[2]), ay1 = std::min(a[1], a[3]), ax2 = std::max(a[0], a[2]),
              ay2 = std::max(a[1], a[3]);
  const float bx1 = std::min(b[0], b[2]), by1 = std::min(b[1], b[3]), bx2 = std::max(b[0], b[2]),
              by2 = std::max(b[1], b[3]);
  const float w = std::min(ax2, bx2) - std::max(ax1, bx1) + extra;
  const float h = std::min(ay2, by2) - std::max(ay1, by1) + extra;
  if (w <= 0.0f || h <= 0.0f) return 0.0f;
  const float inter = w * h;
  const float area_a = (ax2 - ax1 + extra) * (ay2 - ay1 + extra);
  const float area_b = (bx2 - bx1 + extra) * (by2 - by1 + extra);
  const float total = area_a + area_b - inter;
  return total > 0.0f ? inter / total : 0.0f;
}

class box_selection_kernel final : public kernel {
 public:
  explicit box_selection_kernel(const selection_rules& rules) : rules_(rules) {}

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context&) const override {
    const core::static_shape& bs = core::tensor_handle_shape(inputs[0]);
    const core::static_shape& ss = core::tensor_handle_shape(inputs[1]);
    const std::vector<float> boxes = float_values(inputs[0]);
    const std::vector<float> scores = float_values(inputs[1]);
    std::vector<selected_row> rows;
    std::vector<std::int64_t> per_item;
    if (inputs.size() == 2) {
      INFERIUM_CHECK(bs.size() == 3 && bs[2] == 4 && ss.size() == 3 && ss[0] == bs[0] && ss[2] == bs[1],
                     "box selection takes boxes [B, N, 4] and scores [B, C, N]");
      const auto batches = static_cast<std::int64_t>(bs[0]), count = static_cast<std::int64_t>(bs[1]);
      const auto classes = static_cast<std::int64_t>(ss[1]);
      for (std::int64_t b = 0; b < batches; ++b) {
        std::vector<selected_row> item;
        for (std::int64_t c = 0; c < classes; ++c) {
          if (c == rules_.background_class) continue;
          select_class(boxes.data() + b * count * 4, scores.data() + (b * classes + c) * count, count, b, c,
                       b * count, item);
        }
        finish_item(item, rows, per_item);
      }
    } else {
      // Boxes of every class [C, M, 4], scores [C, M], and the number of boxes of each batch item,
      // which owns the next that many boxes of every class.
      INFERIUM_CHECK(bs.size() == 3 && bs[2] == 4 && ss.size() == 2 && ss[0] == bs[0] && ss[1] == bs[1],
                     "box selection takes boxes [C, M, 4], scores [C, M] and box counts [B]");
      const auto classes = static_cast<std::int64_t>(bs[0]), count = static_cast<std::int64_t>(bs[1]);
      const std::vector<std::int64_t> owned = graph::tensor_values_as_int64(inputs[2]);
      std::int64_t first = 0;
      for (std::size_t b = 0; b < owned.size(); ++b) {
        INFERIUM_CHECK(owned[b] >= 0 && first + owned[b] <= count,
                       "box counts of the batch items exceed the ", count, " boxes");
        std::vector<selected_row> item;
        for (std::int64_t c = 0; c < classes; ++c) {
          if (c == rules_.background_class) continue;
          select_class(boxes.data() + (c * count + first) * 4, scores.data() + c * count + first, owned[b],
                       static_cast<std::int64_t>(b), c, c * count + first, item);
        }
        finish_item(item, rows, per_item);
        first += owned[b];
      }
    }
    if (rules_.across_batch) {
      if (rules_.order == row_order::by_score) std::stable_sort(rows.begin(), rows.end(), by_score);
      if (rules_.order == row_order::by_class)
        std::stable_sort(rows.begin(), rows.end(), by_class_then_score);
    }

    const auto n = static_cast<std::uint64_t>(rows.size());
    std::vector<float> values;
    values.reserve(n * 6);
    std::vector<std::int64_t> indices;
    indices.reserve(n);
    for (const selected_row& r : rows) {
      const float* box = boxes.data() + r.index * 4;
      values.insert(values.end(),
                    {static_cast<float>(r.class_index), r.score, box[0], box[1], box[2], box[3]});
      indices.push_back(r.index);
    }
    store_floats(output_shaped(outputs, 0, {n, 6}), values);
    store_integers(output_shaped(outputs, 1, {n, 1}), indices);
    store_integers(output_shaped(outputs, 2, {static_cast<std::uint64_t>(per_item.size())}), per_item);
  }

 private:
  static bool by_score(const selected_row& x, const selected_row& y) { return x.score > y.score; }
  static bool by_class_then_score(const selected_row& x, const selected_row& y) {
    return x.class_index != y.class_index ? x.class_index < y.class_index : x.score > y.score;
  }

  // The item's keep_top_k best rows, in the row order, appended to the rows with their count.
  void finish_item(std::vector<selected_row>& item, std::vector<selected_row>& rows,
                   std::vector<std::int64_t>& per_item) const {
    if (rules_.per_item_limit >= 0 && static_cast<std::int64_t>(item.size()) > rules_.per_item_limit) {
      std::stable_sort(item.begin(), item.end(), by_score);
      item.resize(static_cast<std::size_t>(rules_.per_item_limit));
    }
    if (rules_.order == row_order::by_score) std::stable_sort(item.begin(), item.end(), by_score);
    if (rules_.order == row_order::by_class) std::stable_sort(item.begin(), item.end(), by_class_then_score);
    per_item.push_back(static_cast<std::int64_t>(item.size()));
    rows.insert(rows.end(), item.begin(), item.end());
  }

  // Selection among `count` boxes of one item and class; box i's flattened index is first + i.
  void select_class(const float* boxes, const float* scores, std::int64_t count, std::int64_t b,
                    std::int64_t c, std::int64_t first, std::vector<selected_row>& out) const {
    std::vector<selected_row> candidates;
    for (std::int64_t i = 0; i < count; ++i) {
      if (scores[i] > rules_.score_threshold) candidates.push_back({b, c, i, first + i, scores[i]});
    }
    std::stable_sort(candidates.begin(), candidates.end(), by_score);
    if (rules_.per_class_limit >= 0 &&
        static_cast<std::int64_t>(candidates.size()) > rules_.per_class_limit) {
      candidates.resize(static_cast<std::size_t>(rules_.per_class_limit));
    }
    auto overlap = [&](const selected_row& x, const selected_row& y) {
      return box_overlap(boxes + x.box * 4, boxes + y.box * 4, rules_.normalized);
    };
    if (!rules_.decay) {
      float threshold = rules_.overlap_threshold;
      std::vector<selected_row> kept;
      for (const selected_row& k : candidates) {
        const bool suppressed = std::any_of(kept.begin(), kept.end(),
                                            [&](const selected_row& j) { return overlap(k, j) > threshold; });
        if (suppressed) continue;
        kept.push_back(k);
        if (rules_.shrink < 1.0f && threshold > 0.5f) threshold *= rules_.shrink;
      }
      out.insert(out.end(), kept.begin(), kept.end());
      return;
    }
    // Decay: box i's score is scaled by its worst decay against every better box j, each measured
    // against j's own largest overlap with the boxes better than j.
    const std::size_t n = candidates.size();
    std::vector<float> largest(n, 0.0f);
    std::vector<float> ratio(n * n, 0.0f);
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t j = 0; j < i; ++j) {
        ratio[i * n + j] = overlap(candidates[i], candidates[j]);
        largest[i] = std::max(largest[i], ratio[i * n + j]);
      }
    }
    for (std::size_t i = 0; i < n; ++i) {
      float factor = 1.0f;
      for (std::size_t j = 0; j < i; ++j) {
        const float r = ratio[i * n + j];
        const float d = rules_.gaussian ? std::exp((largest[j] * largest[j] - r * r) * rules_.sigma)
                                        : (1.0f - r) / (1.0f - largest[j]);
        factor = std::min(factor, d);
      }
      const float decayed = candidates[i].score * factor;
      if (decayed <= rules_.post_threshold) continue;
      out.push_back({b, c, candidates[i].box, candidates[i].index, decayed});
    }
  }

  selection_rules rules_;
};

bool selection_types_taken(const graph::node_base& node, core::element_type index_type) {
  return is_float_type(node.input_element_type(0)) &&
         node.input_element_type(1) == node.input_element_type(0) && is_index_type(index_type);
}

kernel_ptr make_multi_class_selection(const graph::node_base& node) {
  const auto* op = dynamic_cast<const ops::multi_class_box_selection_base*>(&node);
  if (op == nullptr) return nullptr;
  const ops::multi_class_box_selection_settings& s = op->settings();
  if (!selection_types_taken(node, s.index_element_type)) return nullptr;
  if (node.input_count() == 3 && !is_index_type(node.input_element_type(2))) return nullptr;
  selection_rules rules;
  rules.order = static_cast<row_order>(static_cast<std::int32_t>(s.selection_mode));
  rules.across_batch = s.first_flag;
  rules.score_threshold = s.second_value;
  rules.per_class_limit = s.per_class_limit;
  rules.per_item_limit = s.per_item_limit;
  rules.background_class = s.third_limit;
  rules.normalized = s.second_flag;
  rules.overlap_threshold = s.first_value;
  rules.shrink = s.bounded_value;
  return std::make_unique<box_selection_kernel>(rules);
}

kernel_ptr make_decay_selection(const graph::node_base& node) {
  const auto* op = dynamic_cast<const ops::box_selection_op*>(&node);
  if (op == nullptr) return nullptr;
  const ops::box_selection_settings& s = op->settings();
  if (!selection_types_taken(node, s.index_element_type)) return nullptr;
  selection_rules rules;
  rules.order = static_cast<row_order>(static_cast<std::int32_t>(s.box_mode_a));
  rules.across_batch = s.box_flag_a;
  rules.score_threshold = s.box_value_a;
  rules.per_class_limit = s.per_class_limit;
  rules.per_item_limit = s.per_item_limit;
  rules.background_class = s.third_limit;
  rules.normalized = s.box_flag_b;
  rules.decay = true;
  rules.gaussian = s.box_mode_b == ops::box_selection_mode_b::gaussian;
  rules.sigma = s.box_value_b;
  rules.post_threshold = s.box_value_c;
  return std::make_unique<box_selection_kernel>(rules);
}

static_assert(static_cast<std::int32_t>(ops::selection_mode::by_class) ==
                  static_cast<std::int32_t>(row_order::by_class) &&
              static_cast<std::int32_t>(ops::selection_mode::by_score) ==
                  static_cast<std::int32_t>(row_order::by_score) &&
              static_cast<std::int32_t>(ops::selection_mode::unordered) ==
                  static_cast<std::int32_t>(row_order::unordered));
static_assert(static_cast<std::int32_t>(ops::box_selection_mode_a::by_class) ==
                  static_cast<std::int32_t>(row_order::by_class) &&
              static_cast<std::int32_t>(ops::box_selection_mode_a::by_score) ==
                  static_cast<std::int32_t>(row_order::by_score) &&
              static_cast<std::int32_t>(ops::box_selection_mode_a::unordered) ==
                  static_cast<std::int32_t>(row_order::unordered));

}  // namespace

void add_box_selection_kernels(kernel_table& table) {
  table.add("multiclass_nms", "opset8", make_multi_class_selection);
  table.add("multiclass_nms", "opset9", make_multi_class_selection);
  table.add("matrix_nms", "opset8", make_decay_selection);
}

}  // namespace inferium::compute::detect
