// Candidate boxes of a region-proposal stage. Anchors of every ratio and scale are laid at every
// cell of the score map, moved and resized by the cell's box adjustments, clipped to the image
// and scored by the foreground score (0 for boxes below the smallest size); the best-scoring
// ones go through greedy suppression and the survivors become rows (batch index, x1, y1, x2, y2).
// Boxes follow the whole-pixel convention: a box from x1 to x2 is x2 - x1 + 1 wide.

#include <algorithm>
#include <cmath>
#include <numeric>

#include "inferium/compute/kernels/detect/detect_support.hpp"
#include "inferium/compute/kernels/kernel_lists.hpp"
#include "inferium/ops/detection/candidate_box_ops.hpp"

namespace inferium::compute::detect {
namespace {

// Decodes every anchor at every cell into a candidate, ranks each image's candidates and writes a
// fixed number of rows per image. The anchors are made once, in the kernel's constructor, and each
// run only reads them and shifts them by cell. Within an image the data goes from decoding through
// an optional clip, a stable sort and marking by overlap to the output rows, and the later steps
// rely on the sorted order. One image description is read and applied to the whole batch.
struct candidate {
  float x0, y0, x1, y1, score;
};

// Anchors centred on the first cell: ratio-major, scale-minor, the ratio sizes rounded.
std::vector<candidate> make_anchors(const ops::candidate_box_attributes& a) {
  std::vector<candidate> anchors;
  const float base = static_cast<float>(a.int_setting_1);
  // The middle of the pixels 0 to base - 1: 7.5 for a base of 16.
  const float centre = 0.5f * (base - 1.0f);
  for (float ratio : a.float_list_1) {
    // The width keeps the area near base * base, and the height is taken from the already rounded
    // width. Base 16 and ratio 0.5 give sqrt(512) = 22.6, rounded to 23, then 11.5, rounded to 12.
    const float ratio_w = std::round(std::sqrt(base * base / ratio));
    const float ratio_h = std::round(ratio_w * ratio);
    for (float scale : a.float_list_2) {
      // One is subtracted because both end pixels belong to the box: width 23 at scale 8 is 184,
      // half_w is 91.5, and around 7.5 the anchor runs from -84 to 99, which is 184 pixels.
      const float half_w = 0.5f * (ratio_w * scale - 1.0f);
      const float half_h = 0.5f * (ratio_h * scale - 1.0f);
      anchors.push_back({centre - half_w, centre - half_h, centre + half_w, centre + half_h, 0.0f});
    }
  }
  return anchors;
}

// As long as no far corner lies before its near corner, each area is at least 1, so the divisor
// cannot be 0 and needs no test.
float overlap(const candidate& p, const candidate& q) {
  const float w = std::max(0.0f, std::min(p.x1, q.x1) - std::max(p.x0, q.x0) + 1.0f);
  const float h = std::max(0.0f, std::min(p.y1, q.y1) - std::max(p.y0, q.y0) + 1.0f);
  const float inter = w * h;
  const float area_p = (p.x1 - p.x0 + 1.0f) * (p.y1 - p.y0 + 1.0f);
  const float area_q = (q.x1 - q.x0 + 1.0f) * (q.y1 - q.y0 + 1.0f);
  return inter / (area_p + area_q - inter);
}

class proposal_kernel final : public kernel {
 public:
  proposal_kernel(const ops::candidate_box_attributes& a, bool with_scores)
      : a_(a), anchors_(make_anchors(a)), with_scores_(with_scores) {}

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context&) const override {
    const core::static_shape& ss = core::tensor_handle_shape(inputs[0]);
    const core::static_shape& ds = core::tensor_handle_shape(inputs[1]);
    const std::uint64_t count = anchors_.size();
    INFERIUM_CHECK(ss.size() == 4 && ds.size() == 4 && ss[1] == 2 * count && ds[1] == 4 * count &&
                       ds[0] == ss[0] && ds[2] == ss[2] && ds[3] == ss[3],
                   "candidate boxes need scores [N, 2A, H, W] and adjustments [N, 4A, H, W] for ", count,
                   " anchors");
    const std::vector<float> scores = float_values(inputs[0]);
    const std::vector<float> deltas = float_values(inputs[1]);
    const std::vector<float> info = float_values(inputs[2]);
    INFERIUM_CHECK(info.size() == 3 || info.size() == 4, "the image description holds 3 or 4 values");
    const std::uint64_t batches = ss[0], height = ss[2], width = ss[3];
    const auto rows = static_cast<std::uint64_t>(a_.boxes_per_image);
    core::tensor_handle& boxes_out = output_shaped(outputs, 0, {batches * rows, 5});
    std::vector<float> result(batches * rows * 5, 0.0f);
    std::vector<float> probabilities(batches * rows, 0.0f);

    const float image_h = info[0], image_w = info[1];
    const float min_h = static_cast<float>(a_.int_setting_4) * info[2];
    const float min_w = static_cast<float>(a_.int_setting_4) * (info.size() == 4 ? info[3] : info[2]);
    const float stride = static_cast<float>(a_.int_setting_3);
    const std::uint64_t plane = height * width;
    std::vector<candidate> boxes;
    for (std::uint64_t n = 0; n < batches; ++n) {
      boxes.clear();
      for (std::uint64_t h = 0; h < height; ++h) {
        for (std::uint64_t w = 0; w < width; ++w) {
          for (std::uint64_t k = 0; k < count; ++k) {
            const candidate& anchor = anchors_[k];
            const float shift_x = static_cast<float>(w) * stride, shift_y = static_cast<float>(h) * stride;
            // Points into the first of anchor k's four adjustment planes; the others follow at
            // steps of plane. On a 2 by 3 map, image 0, anchor 1, row 1 and column 2 start at 4 *
            // 6 + 3 + 2 = 29 and go on at 35, 41 and 47.
            const float* d = deltas.data() + (n * 4 * count + 4 * k) * plane + h * width + w;
            const float dx = d[0] / a_.float_setting_3, dy = d[plane] / a_.float_setting_3;
            const float dw = d[2 * plane] / a_.float_setting_2, dh = d[3 * plane] / a_.float_setting_2;
            const float bw = anchor.x1 - anchor.x0 + 1.0f, bh = anchor.y1 - anchor.y0 + 1.0f;
            const float cx = anchor.x0 + shift_x + 0.5f * bw, cy = anchor.y0 + shift_y + 0.5f * bh;
            const float px = dx * bw + cx, py = dy * bh + cy;
            const float pw = std::exp(dw) * bw, ph = std::exp(dh) * bh;
            candidate c{px - 0.5f * pw, py - 0.5f * ph, px + 0.5f * pw, py + 0.5f * ph, 0.0f};
            // The upper bound is the last pixel. When the flag is set, the size test and the
            // suppression below both see the clipped box.
            if (a_.flag_1) {
              c.x0 = std::clamp(c.x0, 0.0f, image_w - 1.0f);
              c.y0 = std::clamp(c.y0, 0.0f, image_h - 1.0f);
              c.x1 = std::clamp(c.x1, 0.0f, image_w - 1.0f);
              c.y1 = std::clamp(c.y1, 0.0f, image_h - 1.0f);
            }
            const bool big_enough = c.x1 - c.x0 + 1.0f >= min_w && c.y1 - c.y0 + 1.0f >= min_h;
            // The first count channels of an image are passed over; the scores used here fill the
            // second half.
            const float score = scores[(n * 2 * count + count + k) * plane + h * width + w];
            // A small box is not dropped: it takes part in the sort and the suppression with score
            // 0 and may still fill an output row.
            c.score = big_enough ? score : 0.0f;
            boxes.push_back(c);
          }
        }
      }
      // Equal scores, such as the zeros of small boxes, stay in row, column and anchor order.
      std::stable_sort(boxes.begin(), boxes.end(),
                       [](const candidate& p, const candidate& q) { return p.score > q.score; });
      // A negative limit becomes 0 before the cast, which would otherwise turn it into a huge
      // unsigned number.
      const std::size_t considered =
          std::min(boxes.size(), static_cast<std::size_t>(std::max<std::int64_t>(a_.int_setting_2, 0)));
      std::vector<std::size_t> kept;
      std::vector<bool> dead(considered, false);
      // In score order, a box still unmarked when reached is a survivor, since every kept box
      // before it has already been tested against it. The marks are positions in the sorted
      // vector, so boxes must not be reordered from here on.
      for (std::size_t i = 0; i < considered && kept.size() < rows; ++i) {
        if (dead[i]) continue;
        kept.push_back(i);
        for (std::size_t j = i + 1; j < considered; ++j) {
          if (!dead[j] && overlap(boxes[i], boxes[j]) > a_.float_setting_1) dead[j] = true;
        }
      }
      for (std::size_t r = 0; r < rows; ++r) {
        float* row = result.data() + (n * rows + r) * 5;
        if (r >= kept.size()) {
          // Rows beyond the survivors: batch index -1, an empty box, score 0.
          row[0] = -1.0f;
          continue;
        }
        candidate c = boxes[kept[r]];
        // This clip allows the full image size, not the size minus 1, and changes only the row
        // written, as suppression is already settled.
        if (a_.flag_2) {
          c.x0 = std::clamp(c.x0, 0.0f, image_w);
          c.y0 = std::clamp(c.y0, 0.0f, image_h);
          c.x1 = std::clamp(c.x1, 0.0f, image_w);
          c.y1 = std::clamp(c.y1, 0.0f, image_h);
        }
        // Must follow the clip above, whose bounds are in pixels and would not fit fractions.
        if (a_.flag_3) {
          c.x0 /= image_w;
          c.y0 /= image_h;
          c.x1 /= image_w;
          c.y1 /= image_h;
        }
        row[0] = static_cast<float>(n);
        row[1] = c.x0;
        row[2] = c.y0;
        row[3] = c.x1;
        row[4] = c.y1;
        probabilities[n * rows + r] = c.score;
      }
    }
    store_floats(boxes_out, result);
    // Output 1 is touched only when the node has two outputs, as the factory recorded.
    if (with_scores_) store_floats(output_shaped(outputs, 1, {batches * rows}), probabilities);
  }

 private:
  ops::candidate_box_attributes a_;
  std::vector<candidate> anchors_;
  bool with_scores_;
};

kernel_ptr make_proposal(const graph::node_base& node) {
  const auto* op = dynamic_cast<const ops::candidate_box_op*>(&node);
  if (op == nullptr || !is_float_type(node.input_element_type(0))) return nullptr;
  const ops::candidate_box_attributes& a = op->attributes();
  // The whole-pixel box convention of the default framework only.
  if (!a.text_setting.empty() && a.text_setting != "caffe") return nullptr;
  // A negative box count would wrap in the unsigned row count, and an empty list would leave no
  // anchors.
  if (a.boxes_per_image < 0 || a.int_setting_3 <= 0 || a.float_list_1.empty() || a.float_list_2.empty()) {
    return nullptr;
  }
  return std::make_unique<proposal_kernel>(a, node.output_count() == 2);
}

}  // namespace

void add_proposal_kernels(kernel_table& table) {
  // Both opsets share one factory; the node's output count, not its opset, decides whether scores
  // are written.
  table.add("proposal", "opset1", make_proposal);
  table.add("proposal", "opset4", make_proposal);
}

}  // namespace inferium::compute::detect
