// Region proposals of two-stage detectors from given anchors: each anchor (of every cell and
// anchor index, in that order) is moved and resized by its deltas (the size deltas capped at
// log(1000 / 16)), clipped to the image, and dropped when smaller than the smallest size scaled
// by the image's scale; the pre_nms_count best by score go through greedy suppression and at most
// post_nms_count survive. With whole-pixel boxes (the single-image form, or the batched form
// when not normalised) a box from x1 to x2 is x2 - x1 + 1 wide.
// Single-image form: rows [P, 4] and scores [P], rows beyond the survivors 0. Batched form: the
// survivors of every image in turn, and their count per image.

#include <algorithm>
#include <cmath>

#include "inferium/compute/kernels/detect/detect_support.hpp"
#include "inferium/compute/kernels/kernel_lists.hpp"
#include "inferium/ops/detection/batched_proposal_generation_op.hpp"
#include "inferium/ops/detection/detection_postprocessing_ops.hpp"

namespace inferium::compute::detect {
namespace {

// Turns anchors and per-cell network outputs into a short list of boxes, one image at a time. Both
// kernels check the tensor shapes, read the inputs into float vectors and hand one image's slices
// to generate, which decodes, clips, filters, sorts and suppresses in that order. The rules struct
// carries the limits and the pixel offset from the node to the kernel and does not change during a
// run. The single-image kernel pads its output to a fixed row count, while the batched one joins
// the images and reports how many rows belong to each. The factories return null for nodes these
// kernels do not take.
struct proposal {
  float x0, y0, x1, y1, score;
};

// The factories fill these fields by position, so a change in their order must be carried into
// both brace lists.
struct generation_rules {
  float min_size = 0.0f;
  float nms_threshold = 0.0f;
  std::int64_t pre_nms = 0;
  std::int64_t post_nms = 0;
  float offset = 1.0f;  // 1 for whole-pixel boxes, 0 for normalised ones
};

// One image: info (height, width, scale[, width scale]), anchors [cells * A, 4] in cell-major
// order, deltas [4 A, cells] and scores [A, cells] as planes.
std::vector<proposal> generate(const float* info, std::size_t info_count, const float* anchors,
                               const float* deltas, const float* scores, std::int64_t per_cell,
                               std::int64_t cells, const generation_rules& rules) {
  const float image_h = info[0], image_w = info[1];
  const float min_h = rules.min_size * info[2];
  // With three values the height scale serves the width too; info_count decides whether info[3] is
  // read, so it must match the row's real length.
  const float min_w = rules.min_size * (info_count == 4 ? info[3] : info[2]);
  // log(62.5) is about 4.135, so exp enlarges a side at most 62.5 times; without the cap a large
  // delta could overflow to infinity and spoil the corner arithmetic.
  const float max_delta = std::log(1000.0f / 16.0f);
  const float o = rules.offset;
  std::vector<proposal> boxes;
  for (std::int64_t cell = 0; cell < cells; ++cell) {
    for (std::int64_t a = 0; a < per_cell; ++a) {
      // Anchor rows run by anchor index within a cell, whereas deltas and scores hold one whole
      // plane of cells per channel. With 3 anchors per cell, cell 2 and anchor 1 read anchor row
      // 7, scores[cells + 2] and, as the first delta, deltas[4 * cells + 2].
      const float* anchor = anchors + (cell * per_cell + a) * 4;
      const float w = anchor[2] - anchor[0] + o, h = anchor[3] - anchor[1] + o;
      const float cx = anchor[0] + 0.5f * w, cy = anchor[1] + 0.5f * h;
      const float dx = deltas[(a * 4 + 0) * cells + cell], dy = deltas[(a * 4 + 1) * cells + cell];
      const float dw = std::min(deltas[(a * 4 + 2) * cells + cell], max_delta);
      const float dh = std::min(deltas[(a * 4 + 3) * cells + cell], max_delta);
      const float px = dx * w + cx, py = dy * h + cy;
      const float pw = std::exp(dw) * w, ph = std::exp(dh) * h;
      // The offset added to the width above is taken off the far corner here, so zero deltas give
      // the anchor back: from 0 to 15 with offset 1, w is 16 and cx is 8, and the corners are 8 -
      // 8 = 0 and 8 + 8 - 1 = 15.
      proposal p{px - 0.5f * pw, py - 0.5f * ph, px + 0.5f * pw - o, py + 0.5f * ph - o,
                 scores[a * cells + cell]};
      // std::clamp needs an upper bound not below 0, so the image must be at least o wide and
      // high. Clipping comes before the size test, so a large box with only a sliver inside the
      // image is measured by that sliver.
      p.x0 = std::clamp(p.x0, 0.0f, image_w - o);
      p.y0 = std::clamp(p.y0, 0.0f, image_h - o);
      p.x1 = std::clamp(p.x1, 0.0f, image_w - o);
      p.y1 = std::clamp(p.y1, 0.0f, image_h - o);
      if (p.x1 - p.x0 + o >= min_w && p.y1 - p.y0 + o >= min_h) boxes.push_back(p);
    }
  }
  // Stable, so equal scores stay in cell and anchor order.
  std::stable_sort(boxes.begin(), boxes.end(),
                   [](const proposal& x, const proposal& y) { return x.score > y.score; });
  // The cut must follow the sort, or it would drop boxes by position instead of by score; a limit
  // of 0 leaves no box at all.
  if (static_cast<std::int64_t>(boxes.size()) > rules.pre_nms)
    boxes.resize(static_cast<std::size_t>(rules.pre_nms));
  // Intersection over union. The offset enters every width, so boxes that meet in one column
  // overlap by 1 in whole-pixel form and by 0 in normalised form.
  auto iou = [o](const proposal& x, const proposal& y) {
    const float w = std::max(0.0f, std::min(x.x1, y.x1) - std::max(x.x0, y.x0) + o);
    const float h = std::max(0.0f, std::min(x.y1, y.y1) - std::max(x.y0, y.y0) + o);
    const float inter = w * h;
    const float total = (x.x1 - x.x0 + o) * (x.y1 - x.y0 + o) + (y.x1 - y.x0 + o) * (y.y1 - y.y0 + o) - inter;
    // Two boxes without area give a total of 0 when the offset is 0; the test avoids dividing 0 by
    // 0.
    return total > 0.0f ? inter / total : 0.0f;
  };
  std::vector<proposal> kept;
  for (const proposal& p : boxes) {
    // Tested before each box, so a post_nms of 0 keeps nothing and kept never outgrows the rows
    // the single-image kernel allocates.
    if (static_cast<std::int64_t>(kept.size()) >= rules.post_nms) break;
    // Each box is compared with the kept ones only, so a suppressed box suppresses no other. The
    // comparison is strict: a ratio equal to the threshold survives.
    if (std::none_of(kept.begin(), kept.end(),
                     [&](const proposal& k) { return iou(p, k) > rules.nms_threshold; })) {
      kept.push_back(p);
    }
  }
  return kept;
}

class single_image_kernel final : public kernel {
 public:
  explicit single_image_kernel(const generation_rules& rules) : rules_(rules) {}

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context&) const override {
    const core::static_shape& as = core::tensor_handle_shape(inputs[1]);
    const core::static_shape& ds = core::tensor_handle_shape(inputs[2]);
    const core::static_shape& ss = core::tensor_handle_shape(inputs[3]);
    INFERIUM_CHECK(as.size() == 2 && as[1] == 4 && ds.size() == 3 && ss.size() == 3 && ds[0] == 4 * ss[0] &&
                       ds[1] == ss[1] && ds[2] == ss[2] && as[0] == ss[0] * ss[1] * ss[2],
                   "proposals take anchors [H W A, 4], deltas [4 A, H, W] and scores [A, H, W]");
    const std::vector<float> info = float_values(inputs[0]);
    INFERIUM_CHECK(info.size() >= 3, "the image information holds height, width and scale");
    const std::vector<float> anchors = float_values(inputs[1]);
    const std::vector<float> deltas = float_values(inputs[2]);
    const std::vector<float> scores = float_values(inputs[3]);
    // At most four values of info count, and a fourth is taken as the width scale.
    const std::vector<proposal> kept = generate(
        info.data(), std::min<std::size_t>(info.size(), 4), anchors.data(), deltas.data(), scores.data(),
        static_cast<std::int64_t>(ss[0]), static_cast<std::int64_t>(ss[1] * ss[2]), rules_);
    const auto rows = static_cast<std::uint64_t>(rules_.post_nms);
    std::vector<float> boxes(rows * 4, 0.0f), probabilities(rows, 0.0f);
    for (std::size_t i = 0; i < kept.size(); ++i) {
      // Reads x0, y0, x1 and y1 as four consecutive floats, so they must stay the first members of
      // proposal, in this order.
      std::copy_n(&kept[i].x0, 4, boxes.data() + i * 4);
      probabilities[i] = kept[i].score;
    }
    store_floats(output_shaped(outputs, 0, {rows, 4}), boxes);
    store_floats(output_shaped(outputs, 1, {rows}), probabilities);
  }

 private:
  generation_rules rules_;
};

class batched_kernel final : public kernel {
 public:
  explicit batched_kernel(const generation_rules& rules) : rules_(rules) {}

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context&) const override {
    const core::static_shape& is = core::tensor_handle_shape(inputs[0]);
    const core::static_shape& as = core::tensor_handle_shape(inputs[1]);
    const core::static_shape& ds = core::tensor_handle_shape(inputs[2]);
    const core::static_shape& ss = core::tensor_handle_shape(inputs[3]);
    INFERIUM_CHECK(
        is.size() == 2 && (is[1] == 3 || is[1] == 4) && as.size() == 4 && as[3] == 4 && ds.size() == 4 &&
            ss.size() == 4 && ss[0] == is[0] && ds[0] == is[0] && ds[1] == 4 * ss[1] && as[2] == ss[1] &&
            as[0] == ss[2] && as[1] == ss[3] && ds[2] == ss[2] && ds[3] == ss[3],
        "proposals take image information [N, 3 or 4], anchors [H, W, A, 4], deltas [N, 4 A, H, W] "
        "and scores [N, A, H, W]");
    const std::vector<float> info = float_values(inputs[0]);
    const std::vector<float> anchors = float_values(inputs[1]);
    const std::vector<float> deltas = float_values(inputs[2]);
    const std::vector<float> scores = float_values(inputs[3]);
    const auto per_cell = static_cast<std::int64_t>(ss[1]);
    const auto cells = static_cast<std::int64_t>(ss[2] * ss[3]);
    // The number of survivors is known only after the last image, so rows gather in growing
    // vectors and the outputs are shaped at the end.
    std::vector<float> boxes, probabilities;
    std::vector<std::int64_t> counts;
    for (std::uint64_t n = 0; n < is[0]; ++n) {
      // Each image has its own info row, deltas and scores, but the anchors are shared by the
      // batch, so their pointer does not move.
      const std::vector<proposal> kept =
          generate(info.data() + n * is[1], is[1], anchors.data(), deltas.data() + n * 4 * per_cell * cells,
                   scores.data() + n * per_cell * cells, per_cell, cells, rules_);
      for (const proposal& p : kept) {
        boxes.insert(boxes.end(), {p.x0, p.y0, p.x1, p.y1});
        probabilities.push_back(p.score);
      }
      // Pushed for an image without survivors too, so a reader can split the joined rows: counts
      // 2, 0, 3 put the third image's boxes in rows 2 to 4.
      counts.push_back(static_cast<std::int64_t>(kept.size()));
    }
    const auto total = static_cast<std::uint64_t>(probabilities.size());
    store_floats(output_shaped(outputs, 0, {total, 4}), boxes);
    store_floats(output_shaped(outputs, 1, {total}), probabilities);
    store_integers(output_shaped(outputs, 2, {is[0]}), counts);
  }

 private:
  generation_rules rules_;
};

kernel_ptr make_single_image(const graph::node_base& node) {
  const auto* op = dynamic_cast<const ops::proposal_generation_op*>(&node);
  if (op == nullptr || !is_float_type(node.input_element_type(0))) return nullptr;
  const ops::proposal_generation_op::attributes& a = op->get_attributes();
  // Negative counts are refused because run casts the post_nms limit to an unsigned row count.
  if (a.post_nms_count < 0 || a.pre_nms_count < 0) return nullptr;
  return std::make_unique<single_image_kernel>(
      generation_rules{a.min_size, a.nms_threshold, a.pre_nms_count, a.post_nms_count, 1.0f});
}

kernel_ptr make_batched(const graph::node_base& node) {
  const auto* op = dynamic_cast<const ops::batched_proposal_generation_op*>(&node);
  if (op == nullptr || !is_float_type(node.input_element_type(0)) ||
      !is_index_type(op->count_element_type())) {
    return nullptr;
  }
  const ops::proposal_generation_settings& s = op->settings();
  // A decaying suppression threshold is not taken.
  if (s.float_c != 1.0f || s.first_limit < 0 || s.per_image_limit < 0) return nullptr;
  return std::make_unique<batched_kernel>(
      generation_rules{s.float_a, s.float_b, s.first_limit, s.per_image_limit, s.flag_a ? 0.0f : 1.0f});
}

}  // namespace

void add_proposal_generation_kernels(kernel_table& table) {
  table.add("detectron_generate_proposals", "opset6", make_single_image);
  table.add("generate_proposals", "opset9", make_batched);
}

}  // namespace inferium::compute::detect
