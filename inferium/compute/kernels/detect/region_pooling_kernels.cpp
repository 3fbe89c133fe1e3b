// Region pooling kernels: box-aligned pooling with a choice of box alignment, its rotated-box
// form, max and bilinear pooling over fixed grids, and position-sensitive pooling, plain and with
// learned offsets.

#include <algorithm>
#include <cmath>
#include <limits>

#include "inferium/compute/kernels/detect/detect_support.hpp"
#include "inferium/compute/kernels/kernel_lists.hpp"
#include "inferium/ops/detection/grouped_region_pooling_op.hpp"
#include "inferium/ops/detection/offset_region_pooling_op.hpp"
#include "inferium/ops/detection/region_pooling_ops.hpp"
#include "inferium/ops/detection/sized_region_pooling_op.hpp"
#include "inferium/ops/reference/region_pooling_kernel.hpp"

namespace inferium::compute::detect {
namespace {

// ---- box-aligned pooling with an alignment mode ----

class aligned_region_pooling_kernel final : public kernel {
 public:
  explicit aligned_region_pooling_kernel(const ops::region_pooling_settings& settings)
      : settings_(settings) {}

  // Only shapes the output and passes everything on: region_pooling_run_kernel gets the whole
  // input list, the output and the settings, and does the pooling itself.
  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context&) const override {
    const core::static_shape& feature = core::tensor_handle_shape(inputs[0]);
    const core::static_shape& boxes = core::tensor_handle_shape(inputs[1]);
    // One block per row of the box input, with the map's channels and the pooled size; the pooled
    // sizes are positive because the factory refuses others.
    core::tensor_handle& out =
        output_shaped(outputs, 0,
                      {boxes[0], feature[1], static_cast<std::uint64_t>(settings_.pooled_height),
                       static_cast<std::uint64_t>(settings_.pooled_width)});
    // A false result becomes a check failure, so a type the routine does not take cannot pass
    // unnoticed with the output unfilled.
    INFERIUM_CHECK(ops::region_pooling_run_kernel(inputs, out, settings_),
                   "region pooling takes an f32, bf16 or f16 feature map");
  }

 private:
  ops::region_pooling_settings settings_;
};

// Returns null for nodes outside the range this kernel takes, so the constructor needs no tests of
// its own. A sample count of 0 is let through, while a negative one is not.
kernel_ptr make_aligned_region_pooling(const graph::node_base& node) {
  const auto* op = dynamic_cast<const ops::region_pooling_op_v2*>(&node);
  if (op == nullptr || op->pooled_height() <= 0 || op->pooled_width() <= 0 || op->bin_sample_count() < 0)
    return nullptr;
  const core::element_type type = node.input_element_type(0);
  if (type != core::element_type_f32 && type != core::element_type_f16 && type != core::element_type_bf16) {
    return nullptr;
  }
  const auto mode = op->pooling_mode();
  if (mode != ops::region_pooling_v2_mode::average && mode != ops::region_pooling_v2_mode::maximum)
    return nullptr;
  // The alignment mode travels as a plain integer, so it is held to 0, 1 or 2 here; a value added
  // to the enumeration later is declined until this line admits it.
  const auto alignment = static_cast<std::int32_t>(op->alignment_mode());
  if (alignment < 0 || alignment > 2) return nullptr;
  return std::make_unique<aligned_region_pooling_kernel>(
      ops::region_pooling_settings{op->pooled_height(), op->pooled_width(), op->bin_sample_count(),
                                   op->coordinate_scale(), static_cast<std::int32_t>(mode), alignment});
}

// ---- rotated boxes ----
// Boxes are rows of centre x, centre y, width, height and an angle in radians (counter-clockwise,
// or clockwise when the flag is set). Coordinates are scaled and shifted by half a cell; each bin
// averages a grid of bilinear samples placed in the box's own frame and rotated into the map.

// The feature map [N, C, H, W] and the boxes [R, 5] (batch index and corners) that every region
// pooling here reads; other shapes are a check failure naming the operation.
struct map_and_boxes {
  core::static_shape boxes;
  std::int64_t n, channels, height, width;
};

// Only the shapes are checked. What the five columns mean is up to the calling kernel: rotated
// pooling reads centre, size and angle and takes its image index from a third input, while the
// others find the image index in column 0. The sizes are returned signed, so that the index
// arithmetic can go below 0 without wrapping.
map_and_boxes check_map_and_boxes(const tensor_list& inputs, const char* what) {
  const core::static_shape& fs = core::tensor_handle_shape(inputs[0]);
  const core::static_shape& bs = core::tensor_handle_shape(inputs[1]);
  INFERIUM_CHECK(fs.size() == 4 && bs.size() == 2 && bs[1] == 5, what, " needs a 4-D map and boxes of 5");
  return {bs, static_cast<std::int64_t>(fs[0]), static_cast<std::int64_t>(fs[1]),
          static_cast<std::int64_t>(fs[2]), static_cast<std::int64_t>(fs[3])};
}

// Pools each rotated box by sampling along the box's own axes: the sample grid is laid out around
// a centre of 0, then each point is turned and moved onto the map. A run reads the members and
// changes none.
class rotated_region_pooling_kernel final : public kernel {
 public:
  rotated_region_pooling_kernel(std::int32_t pooled_height, std::int32_t pooled_width, std::int32_t samples,
                                float scale, bool clockwise)
      : pooled_height_(pooled_height),
        pooled_width_(pooled_width),
        samples_(samples),
        scale_(scale),
        clockwise_(clockwise) {}

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context&) const override {
    const map_and_boxes shapes = check_map_and_boxes(inputs, "rotated region pooling");
    const core::static_shape& bs = shapes.boxes;
    const std::int64_t n = shapes.n, channels = shapes.channels, height = shapes.height, width = shapes.width;
    const std::uint64_t count = bs[0];
    core::tensor_handle& out = output_shaped(
        outputs, 0,
        {count, static_cast<std::uint64_t>(channels), static_cast<std::uint64_t>(pooled_height_),
         static_cast<std::uint64_t>(pooled_width_)});
    const std::vector<float> feature = float_values(inputs[0]);
    const std::vector<float> boxes = float_values(inputs[1]);
    const std::vector<std::int64_t> batch = graph::tensor_values_as_int64(inputs[2]);
    // Extra indices are tolerated and ignored; too few would be read past the end in the loop
    // below.
    INFERIUM_CHECK(batch.size() >= count, "rotated region pooling needs one batch index per box");
    const std::int64_t bins = static_cast<std::int64_t>(pooled_height_) * pooled_width_;
    std::vector<float> result(count * static_cast<std::uint64_t>(channels * bins), 0.0f);
    for (std::uint64_t r = 0; r < count; ++r) {
      // Tested before the index is used, because it goes straight into the plane address below.
      INFERIUM_CHECK(batch[r] >= 0 && batch[r] < n, "rotated region pooling: box ", r, " names image ",
                     batch[r], " of ", n);
      const float* box = boxes.data() + r * 5;
      // The shift of half a cell puts integer coordinates at cell centres: a scaled centre of 4
      // becomes 3.5, midway between cells 3 and 4. Width and height are extents and are only
      // scaled.
      const float cx = box[0] * scale_ - 0.5f, cy = box[1] * scale_ - 0.5f;
      const float box_w = box[2] * scale_, box_h = box[3] * scale_;
      // The rotation formulas below are written for one direction; negating the angle gives the
      // other without a second set.
      const float theta = clockwise_ ? -box[4] : box[4];
      const float cos_t = std::cos(theta), sin_t = std::sin(theta);
      const float bin_h = box_h / static_cast<float>(pooled_height_);
      const float bin_w = box_w / static_cast<float>(pooled_width_);
      // With no fixed sample count, each bin gets about one sample per map cell along each side: a
      // scaled height of 14.5 over 7 bins is 2.07, rounded up to 3. The count thus varies from box
      // to box, and so does the cost.
      const std::int64_t sy =
          samples_ > 0 ? samples_ : static_cast<std::int64_t>(std::ceil(box_h / pooled_height_));
      const std::int64_t sx =
          samples_ > 0 ? samples_ : static_cast<std::int64_t>(std::ceil(box_w / pooled_width_));
      // A box without extent can have 0 samples; the floor of 1 then gives 0 / 1 = 0 instead of 0
      // / 0.
      const float divisor = static_cast<float>(std::max<std::int64_t>(sx * sy, 1));
      // Bins are measured from the box's own corner relative to its centre, so that the rotation
      // turns about the centre.
      const float start_h = -box_h / 2.0f, start_w = -box_w / 2.0f;
      for (std::int64_t c = 0; c < channels; ++c) {
        const float* plane = feature.data() + (batch[r] * channels + c) * height * width;
        float* dst =
            result.data() + (r * static_cast<std::uint64_t>(channels) + static_cast<std::uint64_t>(c)) * bins;
        for (std::int64_t ph = 0; ph < pooled_height_; ++ph) {
          for (std::int64_t pw = 0; pw < pooled_width_; ++pw) {
            float sum = 0.0f;
            for (std::int64_t iy = 0; iy < sy; ++iy) {
              // Samples sit in the middle of equal parts of a bin. A height of 8 with 2 bins and 2
              // samples has start_h -4 and bin_h 4, so bin 0 samples at -3 and -1 and bin 1 at 1
              // and 3.
              const float yy = start_h + static_cast<float>(ph) * bin_h +
                               (static_cast<float>(iy) + 0.5f) * bin_h / static_cast<float>(sy);
              for (std::int64_t ix = 0; ix < sx; ++ix) {
                const float xx = start_w + static_cast<float>(pw) * bin_w +
                                 (static_cast<float>(ix) + 0.5f) * bin_w / static_cast<float>(sx);
                // Rotates the point and moves it to the box's centre. At a quarter turn, sin_t is
                // 1 and cos_t about 0, so the point xx = 1, yy = 0 lands at (cx, cy - 1); rows
                // grow downwards, which makes this a counter-clockwise turn.
                const float x = yy * sin_t + xx * cos_t + cx;
                const float y = yy * cos_t - xx * sin_t + cy;
                // The row coordinate goes before the column coordinate in this call.
                sum += bilinear_sample(plane, height, width, y, x);
              }
            }
            dst[ph * pooled_width_ + pw] = sum / divisor;
          }
        }
      }
    }
    store_floats(out, result);
  }

 private:
  std::int32_t pooled_height_, pooled_width_, samples_;
  float scale_;
  bool clockwise_;
};

// A sample count of 0 is accepted because run then derives the counts from the box; the
// operation's flag is handed on as the clockwise choice.
kernel_ptr make_rotated_region_pooling(const graph::node_base& node) {
  const auto* op = dynamic_cast<const ops::region_pooling_flag_op*>(&node);
  if (op == nullptr || !is_float_type(node.input_element_type(0)) || op->pooled_height() <= 0 ||
      op->pooled_width() <= 0 || op->bin_sample_count() < 0) {
    return nullptr;
  }
  return std::make_unique<rotated_region_pooling_kernel>(op->pooled_height(), op->pooled_width(),
                                                         op->bin_sample_count(), op->coordinate_scale(),
                                                         op->option_flag());
}

// ---- fixed-grid pooling over boxes of batch index and corners ----
// "max": the box corners are scaled and rounded to cells, the box split into pooled height by
// pooled width bins of whole cells, each bin the largest value it covers (0 when it is empty).
// "bilinear": the corners are fractions of the map; each output cell is the bilinear value at a
// point of an evenly spaced grid spanning the box (its centre for a grid of one).

class grid_region_pooling_kernel final : public kernel {
 public:
  grid_region_pooling_kernel(std::int64_t pooled_height, std::int64_t pooled_width, float scale,
                             bool bilinear)
      : pooled_height_(pooled_height), pooled_width_(pooled_width), scale_(scale), bilinear_(bilinear) {}

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context&) const override {
    const map_and_boxes shapes = check_map_and_boxes(inputs, "region pooling");
    const core::static_shape& bs = shapes.boxes;
    const std::int64_t n = shapes.n, channels = shapes.channels, height = shapes.height, width = shapes.width;
    const std::uint64_t count = bs[0];
    core::tensor_handle& out = output_shaped(
        outputs, 0,
        {count, static_cast<std::uint64_t>(channels), static_cast<std::uint64_t>(pooled_height_),
         static_cast<std::uint64_t>(pooled_width_)});
    const std::vector<float> feature = float_values(inputs[0]);
    const std::vector<float> boxes = float_values(inputs[1]);
    const std::int64_t bins = pooled_height_ * pooled_width_;
    std::vector<float> result(count * static_cast<std::uint64_t>(channels * bins), 0.0f);
    for (std::uint64_t r = 0; r < count; ++r) {
      const float* box = boxes.data() + r * 5;
      // The image index is stored as a float and the cast drops any fraction, so 1.9 names image
      // 1. The check after it works on the truncated value, though its message prints the stored
      // one.
      const auto image = static_cast<std::int64_t>(box[0]);
      INFERIUM_CHECK(image >= 0 && image < n, "region pooling: box ", r, " names image ", box[0], " of ", n);
      float* dst = result.data() + r * static_cast<std::uint64_t>(channels * bins);
      // Points at channel 0 of the chosen image; the pooling routines add their own channel
      // offset.
      const float* map = feature.data() + image * channels * height * width;
      if (bilinear_) {
        pool_bilinear(map, channels, height, width, box, dst);
      } else {
        pool_max(map, channels, height, width, box, dst);
      }
    }
    store_floats(out, result);
  }

 private:
  void pool_max(const float* map, std::int64_t channels, std::int64_t height, std::int64_t width,
                const float* box, float* dst) const {
    // Scaling comes first and rounding second, with halves going away from zero: a corner at 40
    // with scale 0.0625 is 2.5 and becomes cell 3. The position-sensitive average below does it
    // the other way round, so the two must not be merged.
    const auto start_w = static_cast<std::int64_t>(std::round(box[1] * scale_));
    const auto start_h = static_cast<std::int64_t>(std::round(box[2] * scale_));
    const auto end_w = static_cast<std::int64_t>(std::round(box[3] * scale_));
    const auto end_h = static_cast<std::int64_t>(std::round(box[4] * scale_));
    // The end cell belongs to the box, hence the + 1: cells 3 to 7 are 5 wide. The floor of 1
    // keeps the bins at a positive width when the corners are reversed.
    const float box_w = static_cast<float>(std::max<std::int64_t>(end_w - start_w + 1, 1));
    const float box_h = static_cast<float>(std::max<std::int64_t>(end_h - start_h + 1, 1));
    const float bin_w = box_w / static_cast<float>(pooled_width_);
    const float bin_h = box_h / static_cast<float>(pooled_height_);
    for (std::int64_t ph = 0; ph < pooled_height_; ++ph) {
      // Starts are rounded down and ends up, so neighbouring bins may share a cell: 5 cells in 2
      // bins are 2.5 each, giving the ranges 0 to 3 and 2 to 5, ends excluded, with cell 2 in
      // both. Clamping to the map may leave a range empty but never outside the map.
      const std::int64_t h0 = std::clamp<std::int64_t>(
          static_cast<std::int64_t>(std::floor(static_cast<float>(ph) * bin_h)) + start_h, 0, height);
      const std::int64_t h1 = std::clamp<std::int64_t>(
          static_cast<std::int64_t>(std::ceil(static_cast<float>(ph + 1) * bin_h)) + start_h, 0, height);
      for (std::int64_t pw = 0; pw < pooled_width_; ++pw) {
        const std::int64_t w0 = std::clamp<std::int64_t>(
            static_cast<std::int64_t>(std::floor(static_cast<float>(pw) * bin_w)) + start_w, 0, width);
        const std::int64_t w1 = std::clamp<std::int64_t>(
            static_cast<std::int64_t>(std::ceil(static_cast<float>(pw + 1) * bin_w)) + start_w, 0, width);
        for (std::int64_t c = 0; c < channels; ++c) {
          const float* plane = map + c * height * width;
          // Starting from minus infinity lets a bin of negative values keep its true maximum;
          // starting from 0 would hide it. The 0 is used only for a bin that clamping has emptied,
          // where the loops do not run.
          float best = (h1 <= h0 || w1 <= w0) ? 0.0f : -std::numeric_limits<float>::infinity();
          for (std::int64_t y = h0; y < h1; ++y) {
            for (std::int64_t x = w0; x < w1; ++x) best = std::max(best, plane[y * width + x]);
          }
          // Channels form the inner loop because the cell ranges are the same for each of them,
          // yet the output is stored with the channel as its outermost index.
          dst[(c * pooled_height_ + ph) * pooled_width_ + pw] = best;
        }
      }
    }
  }

  // The corners are used as they stand, as fractions, so scale_ plays no part here, unlike in
  // pool_max.
  void pool_bilinear(const float* map, std::int64_t channels, std::int64_t height, std::int64_t width,
                     const float* box, float* dst) const {
    const float x1 = box[1], y1 = box[2], x2 = box[3], y2 = box[4];
    const float last_y = static_cast<float>(height - 1), last_x = static_cast<float>(width - 1);
    // The first and last grid points fall on the box's edges. With height 11, y1 = 0.2, y2 = 0.8
    // and 3 points, last_y is 10 and the step 0.6 * 10 / 2 = 3, so y takes 2, 5 and 8. A single
    // point has no step, and the test avoids dividing by 0.
    const float step_y =
        pooled_height_ > 1 ? (y2 - y1) * last_y / static_cast<float>(pooled_height_ - 1) : 0.0f;
    const float step_x =
        pooled_width_ > 1 ? (x2 - x1) * last_x / static_cast<float>(pooled_width_ - 1) : 0.0f;
    for (std::int64_t ph = 0; ph < pooled_height_; ++ph) {
      // A grid of one takes the midpoint: in the same example, 0.5 * (0.2 + 0.8) * 10 = 5.
      const float y =
          pooled_height_ > 1 ? static_cast<float>(ph) * step_y + y1 * last_y : 0.5f * (y1 + y2) * last_y;
      for (std::int64_t pw = 0; pw < pooled_width_; ++pw) {
        const float x =
            pooled_width_ > 1 ? static_cast<float>(pw) * step_x + x1 * last_x : 0.5f * (x1 + x2) * last_x;
        // A point within these bounds has its floor and ceiling on the map, so the four reads
        // below need no clamping. A point outside gives 0, not the nearest edge value.
        const bool inside = y >= 0.0f && y <= last_y && x >= 0.0f && x <= last_x;
        const auto top = static_cast<std::int64_t>(std::floor(y)),
                   bottom = static_cast<std::int64_t>(std::ceil(y));
        const auto left = static_cast<std::int64_t>(std::floor(x)),
                   right = static_cast<std::int64_t>(std::ceil(x));
        const float dy = y - static_cast<float>(top), dx = x - static_cast<float>(left);
        for (std::int64_t c = 0; c < channels; ++c) {
          float value = 0.0f;
          if (inside) {
            const float* plane = map + c * height * width;
            const float tl = plane[top * width + left], tr = plane[top * width + right];
            const float bl = plane[bottom * width + left], br = plane[bottom * width + right];
            // Blends along the row first, then between the two rows. On an exact integer
            // coordinate floor and ceiling coincide, the fraction is 0 and the cell's own value
            // comes out.
            const float upper = tl + (tr - tl) * dx, lower = bl + (br - bl) * dx;
            value = upper + (lower - upper) * dy;
          }
          dst[(c * pooled_height_ + ph) * pooled_width_ + pw] = value;
        }
      }
    }
  }

  std::int64_t pooled_height_, pooled_width_;
  float scale_;
  bool bilinear_;
};

// The pooled size must have exactly two entries, height before width. A mode other than the two
// known ones is declined, so that bilinear being false can stand for max.
kernel_ptr make_grid_region_pooling(const graph::node_base& node) {
  const auto* op = dynamic_cast<const ops::sized_region_pooling_op*>(&node);
  if (op == nullptr || !is_float_type(node.input_element_type(0)) || op->pooled_size().size() != 2)
    return nullptr;
  const bool bilinear = op->mode() == ops::sized_region_pooling_bilinear_mode;
  if (!bilinear && op->mode() != ops::sized_region_pooling_max_mode) return nullptr;
  const auto ph = static_cast<std::int64_t>(op->pooled_size()[0]),
             pw = static_cast<std::int64_t>(op->pooled_size()[1]);
  if (ph <= 0 || pw <= 0) return nullptr;
  return std::make_unique<grid_region_pooling_kernel>(ph, pw, op->coordinate_scale(), bilinear);
}

// ---- position-sensitive pooling ----
// "average": output cell (c, ph, pw) averages the whole cells of its bin in channel
// (c * size + ph) * size + pw, the box's corners rounded and scaled (its far corner one cell out).
// "bilinear": the corners are fractions of the map; each bin is split into bins_x by bins_y parts,
// part (sy, sx) read from channel (c * bins_y + sy) * bins_x + sx at a point of an evenly spaced
// grid, and the cell averages the parts.

class grouped_region_pooling_kernel final : public kernel {
 public:
  grouped_region_pooling_kernel(std::int64_t output_channels, std::int64_t size, float scale,
                                std::int64_t bins_x, std::int64_t bins_y, bool bilinear)
      : output_channels_(output_channels),
        size_(size),
        scale_(scale),
        bins_x_(bins_x),
        bins_y_(bins_y),
        bilinear_(bilinear) {}

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context&) const override {
    const map_and_boxes shapes = check_map_and_boxes(inputs, "region pooling");
    const core::static_shape& bs = shapes.boxes;
    const std::int64_t n = shapes.n, channels = shapes.channels, height = shapes.height, width = shapes.width;
    // The channel count must match exactly, since each bin or part reads its own plane. Two output
    // channels with size 7 need 98 channels when averaging; with 4 by 4 parts they need 32,
    // whatever the size.
    const std::int64_t needed =
        bilinear_ ? output_channels_ * bins_x_ * bins_y_ : output_channels_ * size_ * size_;
    INFERIUM_CHECK(channels == needed, "position-sensitive pooling needs ", needed, " channels, not ",
                   channels);
    const std::uint64_t count = bs[0];
    core::tensor_handle& out =
        output_shaped(outputs, 0,
                      {count, static_cast<std::uint64_t>(output_channels_), static_cast<std::uint64_t>(size_),
                       static_cast<std::uint64_t>(size_)});
    const std::vector<float> feature = float_values(inputs[0]);
    const std::vector<float> boxes = float_values(inputs[1]);
    const std::int64_t cells = output_channels_ * size_ * size_;
    std::vector<float> result(count * static_cast<std::uint64_t>(cells), 0.0f);
    for (std::uint64_t r = 0; r < count; ++r) {
      const float* box = boxes.data() + r * 5;
      const auto image = static_cast<std::int64_t>(box[0]);
      INFERIUM_CHECK(image >= 0 && image < n, "region pooling: box ", r, " names image ", box[0], " of ", n);
      const float* map = feature.data() + image * channels * height * width;
      float* dst = result.data() + r * static_cast<std::uint64_t>(cells);
      if (bilinear_) {
        pool_bilinear(map, height, width, box, dst);
      } else {
        pool_average(map, height, width, box, dst);
      }
    }
    store_floats(out, result);
  }

 private:
  // Each output cell reads a different plane, so the output at (ph, pw) depends on the channels
  // trained for that position as well as on the cells there.
  void pool_average(const float* map, std::int64_t height, std::int64_t width, const float* box,
                    float* dst) const {
    // Corners are rounded in image units and then scaled, so the starts may be fractional. A box
    // from 0 to 15 at scale 0.25 runs from 0 to 16 * 0.25 = 4, and with size 2 each bin is 2 cells
    // wide.
    const float start_w = std::round(box[1]) * scale_, start_h = std::round(box[2]) * scale_;
    const float end_w = (std::round(box[3]) + 1.0f) * scale_, end_h = (std::round(box[4]) + 1.0f) * scale_;
    // The floor of 0.1 keeps the bins at a positive width for reversed corners, so a bin's end
    // never comes before its start.
    const float bin_w = std::max(end_w - start_w, 0.1f) / static_cast<float>(size_);
    const float bin_h = std::max(end_h - start_h, 0.1f) / static_cast<float>(size_);
    for (std::int64_t c = 0; c < output_channels_; ++c) {
      for (std::int64_t ph = 0; ph < size_; ++ph) {
        // The fractional start is added before rounding; rounding the two terms apart could move
        // the range by a cell. A start of 1.5 with bins of 1.5 gives bin 0 the cells from 1 up to,
        // but not including, 3.
        const std::int64_t h0 = std::clamp<std::int64_t>(
            static_cast<std::int64_t>(std::floor(static_cast<float>(ph) * bin_h + start_h)), 0, height);
        const std::int64_t h1 = std::clamp<std::int64_t>(
            static_cast<std::int64_t>(std::ceil(static_cast<float>(ph + 1) * bin_h + start_h)), 0, height);
        for (std::int64_t pw = 0; pw < size_; ++pw) {
          const std::int64_t w0 = std::clamp<std::int64_t>(
              static_cast<std::int64_t>(std::floor(static_cast<float>(pw) * bin_w + start_w)), 0, width);
          const std::int64_t w1 = std::clamp<std::int64_t>(
              static_cast<std::int64_t>(std::ceil(static_cast<float>(pw + 1) * bin_w + start_w)), 0, width);
          // With size 3, output channel 1 at row 2 and column 0 reads plane (1 * 3 + 2) * 3 + 0 =
          // 15.
          const float* plane = map + ((c * size_ + ph) * size_ + pw) * height * width;
          float sum = 0.0f;
          for (std::int64_t y = h0; y < h1; ++y) {
            for (std::int64_t x = w0; x < w1; ++x) sum += plane[y * width + x];
          }
          // Counted after clamping, so cells beyond the map do not dilute the average; a bin
          // wholly outside has area 0 and yields 0 without a division.
          const std::int64_t area = (h1 - h0) * (w1 - w0);
          dst[(c * size_ + ph) * size_ + pw] = area > 0 ? sum / static_cast<float>(area) : 0.0f;
        }
      }
    }
  }

  void pool_bilinear(const float* map, std::int64_t height, std::int64_t width, const float* box,
                     float* dst) const {
    // Here the scaled corners are fractions of the map, and the last index turns them into cells
    // later. No rounding takes place, unlike in pool_average.
    const float start_w = box[1] * scale_, start_h = box[2] * scale_;
    const float end_w = box[3] * scale_, end_h = box[4] * scale_;
    // Despite the name, this is the extent of one part: the box is divided by the number of parts,
    // not by the output size.
    const float bin_w = (end_w - start_w) / static_cast<float>(bins_x_);
    const float bin_h = (end_h - start_h) / static_cast<float>(bins_y_);
    const float last_y = static_cast<float>(height - 1), last_x = static_cast<float>(width - 1);
    // The grid of output cells spans one part from edge to edge. For a box from 0 to 1 with 2
    // parts, width 9 and size 3, bin_w is 0.5 and the step 0.5 * 8 / 2 = 2, so part 0 is read at
    // 0, 2 and 4 and part 1 at 4, 6 and 8.
    const float step_x = size_ > 1 ? bin_w * last_x / static_cast<float>(size_ - 1) : 0.0f;
    const float step_y = size_ > 1 ? bin_h * last_y / static_cast<float>(size_ - 1) : 0.0f;
    const float parts = static_cast<float>(bins_x_ * bins_y_);
    for (std::int64_t c = 0; c < output_channels_; ++c) {
      for (std::int64_t ph = 0; ph < size_; ++ph) {
        for (std::int64_t pw = 0; pw < size_; ++pw) {
          float sum = 0.0f;
          for (std::int64_t sy = 0; sy < bins_y_; ++sy) {
            const float part_h = start_h + static_cast<float>(sy) * bin_h;
            // With one output cell the sample is the part's centre: for a part from 0 to 0.5 and a
            // last index of 8, (0 + 0.5) * 8 / 2 = 2.
            const float y = size_ > 1 ? static_cast<float>(ph) * step_y + part_h * last_y
                                      : (2.0f * part_h + bin_h) * last_y / 2.0f;
            for (std::int64_t sx = 0; sx < bins_x_; ++sx) {
              const float part_w = start_w + static_cast<float>(sx) * bin_w;
              const float x = size_ > 1 ? static_cast<float>(pw) * step_x + part_w * last_x
                                        : (2.0f * part_w + bin_w) * last_x / 2.0f;
              // Written as a negated range test so that a coordinate that is not a number is
              // skipped as well, before it is cast to an index.
              if (!(y >= 0.0f && y <= last_y && x >= 0.0f && x <= last_x)) continue;
              const float* plane = map + ((c * bins_y_ + sy) * bins_x_ + sx) * height * width;
              const auto top = static_cast<std::int64_t>(std::floor(y));
              const auto bottom = static_cast<std::int64_t>(std::ceil(y));
              const auto left = static_cast<std::int64_t>(std::floor(x));
              const auto right = static_cast<std::int64_t>(std::ceil(x));
              const float dy = y - static_cast<float>(top), dx = x - static_cast<float>(left);
              const float upper =
                  plane[top * width + left] + (plane[top * width + right] - plane[top * width + left]) * dx;
              const float lower = plane[bottom * width + left] +
                                  (plane[bottom * width + right] - plane[bottom * width + left]) * dx;
              sum += upper + (lower - upper) * dy;
            }
          }
          // The divisor is the full number of parts, so a part that was skipped counts as 0 and
          // pulls the average down.
          dst[(c * size_ + ph) * size_ + pw] = sum / parts;
        }
      }
    }
  }

  std::int64_t output_channels_, size_;
  float scale_;
  std::int64_t bins_x_, bins_y_;
  bool bilinear_;
};

kernel_ptr make_grouped_region_pooling(const graph::node_base& node) {
  const auto* op = dynamic_cast<const ops::grouped_region_pooling_op*>(&node);
  if (op == nullptr || !is_float_type(node.input_element_type(0))) return nullptr;
  const bool bilinear = op->mode() == ops::grouped_region_pooling_per_bin_mode;
  if (!bilinear && op->mode() != ops::grouped_region_pooling_per_cell_mode) return nullptr;
  const auto channels = static_cast<std::int64_t>(op->output_channels());
  const auto size = static_cast<std::int64_t>(op->output_size());
  if (channels <= 0 || size <= 0) return nullptr;
  // The part counts matter only in bilinear mode, where they are divisors and channel factors; for
  // averaging they are passed on unread.
  if (bilinear && (op->bins_1() <= 0 || op->bins_2() <= 0)) return nullptr;
  return std::make_unique<grouped_region_pooling_kernel>(channels, size, op->coordinate_scale(), op->bins_1(),
                                                         op->bins_2(), bilinear);
}

// ---- position-sensitive pooling with offsets ----
// Boxes (batch index, x1, y1, x2, y2) are rounded to cells, scaled and shifted by half a cell;
// bin (ph, pw) of output channel c reads channel (c * size + ph) * size + pw. The bin is moved by
// the offsets (a part_size x part_size grid of (x, y) pairs per class, the channels split evenly
// among the classes) times trans_std times the box's extent, and averages the bilinear values of
// its spatial_bins_y x spatial_bins_x samples that fall inside the map.

class offset_region_pooling_kernel final : public kernel {
 public:
  explicit offset_region_pooling_kernel(const ops::offset_region_pooling_attributes& a) : a_(a) {}

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context&) const override {
    const map_and_boxes shapes = check_map_and_boxes(inputs, "offset pooling");
    const core::static_shape& bs = shapes.boxes;
    const std::int64_t n = shapes.n, channels = shapes.channels, height = shapes.height, width = shapes.width;
    const std::int64_t size = a_.group_size, out_c = a_.output_channels;
    // More channels than needed are accepted and the surplus is never read, in contrast to the
    // exact match in the kernel above.
    INFERIUM_CHECK(channels >= out_c * size * size, "offset pooling needs ", out_c * size * size,
                   " channels, not ", channels);
    // The offsets are an optional third input. Without them offset_classes stays 1 and the bins
    // keep their regular places.
    const bool moved = inputs.size() == 3;
    std::vector<float> offsets;
    std::int64_t offset_classes = 1, part = a_.third_count;
    if (moved) {
      const core::static_shape& os = core::tensor_handle_shape(inputs[2]);
      INFERIUM_CHECK(os.size() == 4 && os[0] == bs[0] && os[1] % 2 == 0 && os[1] > 0 &&
                         static_cast<std::int64_t>(os[2]) == part && static_cast<std::int64_t>(os[3]) == part,
                     "offsets must be [R, 2 classes, part_size, part_size]");
      offset_classes = static_cast<std::int64_t>(os[1] / 2);
      offsets = float_values(inputs[2]);
    }
    // The floor of 1 covers more offset classes than output channels, where the division gives 0
    // and would later be a divisor.
    const std::int64_t per_class = std::max<std::int64_t>(out_c / offset_classes, 1);
    const std::uint64_t count = bs[0];
    const std::vector<float> feature = float_values(inputs[0]);
    const std::vector<float> boxes = float_values(inputs[1]);
    std::vector<float> result(count * static_cast<std::uint64_t>(out_c * size * size), 0.0f);
    const std::int64_t sx = a_.first_count, sy = a_.second_count;
    for (std::uint64_t r = 0; r < count; ++r) {
      const float* box = boxes.data() + r * 5;
      const auto image = static_cast<std::int64_t>(box[0]);
      INFERIUM_CHECK(image >= 0 && image < n, "offset pooling: box ", r, " names image ", box[0], " of ", n);
      // Rounding comes before scaling, and the shift of half a cell comes last. At scale 0.25 a
      // box from 0 to 15 runs from -0.5 to 16 * 0.25 - 0.5 = 3.5, which is 4 cells wide.
      const float start_w = std::round(box[1]) * a_.scale - 0.5f,
                  start_h = std::round(box[2]) * a_.scale - 0.5f;
      const float end_w = (std::round(box[3]) + 1.0f) * a_.scale - 0.5f;
      const float end_h = (std::round(box[4]) + 1.0f) * a_.scale - 0.5f;
      const float box_w = std::max(end_w - start_w, 0.1f), box_h = std::max(end_h - start_h, 0.1f);
      const float bin_w = box_w / static_cast<float>(size), bin_h = box_h / static_cast<float>(size);
      const float step_w = bin_w / static_cast<float>(sx), step_h = bin_h / static_cast<float>(sy);
      for (std::int64_t c = 0; c < out_c; ++c) {
        // When the channels do not divide evenly, the last class takes the rest: 7 channels over 2
        // classes give 3 per class, and channel 6 would be class 2 but is held to class 1.
        const std::int64_t cls = std::min(c / per_class, offset_classes - 1);
        for (std::int64_t ph = 0; ph < size; ++ph) {
          for (std::int64_t pw = 0; pw < size; ++pw) {
            float tx = 0.0f, ty = 0.0f;
            if (moved) {
              // Maps a bin to a cell of the offset grid, which may be coarser than the output:
              // with size 4 and part 2, bins 0 and 1 use row 0 and bins 2 and 3 use row 1.
              const auto part_h = static_cast<std::int64_t>(
                  std::floor(static_cast<float>(ph) / static_cast<float>(size) * static_cast<float>(part)));
              const auto part_w = static_cast<std::int64_t>(
                  std::floor(static_cast<float>(pw) / static_cast<float>(size) * static_cast<float>(part)));
              // Each box has two planes of part * part values per class, so this points at the x
              // plane for the box and class; the y plane follows directly.
              const float* o =
                  offsets.data() +
                  ((r * static_cast<std::uint64_t>(offset_classes) + static_cast<std::uint64_t>(cls)) * 2) *
                      static_cast<std::uint64_t>(part * part);
              tx = o[part_h * part + part_w] * a_.offset_factor;
              ty = o[part * part + part_h * part + part_w] * a_.offset_factor;
            }
            // Offsets are relative to the whole box, not to the bin, so they scale with the
            // object: a tx of 0.1 on a box 20 cells wide moves the bin by 2 cells.
            const float w0 = static_cast<float>(pw) * bin_w + start_w + tx * box_w;
            const float h0 = static_cast<float>(ph) * bin_h + start_h + ty * box_h;
            const float* plane =
                feature.data() + (image * channels + (c * size + ph) * size + pw) * height * width;
            float sum = 0.0f;
            std::int64_t used = 0;
            for (std::int64_t iy = 0; iy < sy; ++iy) {
              for (std::int64_t ix = 0; ix < sx; ++ix) {
                // Samples start on the bin's edge rather than half a step in: a bin 2 wide with 2
                // samples is read at 0 and 1 from its start.
                float x = w0 + static_cast<float>(ix) * step_w, y = h0 + static_cast<float>(iy) * step_h;
                // Cells reach half a cell beyond their centres, so on a map 8 wide, x from -0.5 to
                // 7.5 is still on it. This must be tested before the clamp, which would otherwise
                // pull distant points onto the border.
                if (x < -0.5f || x > static_cast<float>(width) - 0.5f || y < -0.5f ||
                    y > static_cast<float>(height) - 0.5f) {
                  continue;
                }
                // Moves points in the outer half cell onto the border centres, so that floor and
                // ceiling below are valid indices.
                x = std::clamp(x, 0.0f, static_cast<float>(width - 1));
                y = std::clamp(y, 0.0f, static_cast<float>(height - 1));
                const auto x1 = static_cast<std::int64_t>(std::floor(x)),
                           x2 = static_cast<std::int64_t>(std::ceil(x));
                const auto y1 = static_cast<std::int64_t>(std::floor(y)),
                           y2 = static_cast<std::int64_t>(std::ceil(y));
                const float dx = x - static_cast<float>(x1), dy = y - static_cast<float>(y1);
                // The four weights add up to 1. If x is an integer, x1 equals x2 and dx is 0, so
                // no neighbour mixes in.
                sum += (1.0f - dx) * (1.0f - dy) * plane[y1 * width + x1] +
                       (1.0f - dx) * dy * plane[y2 * width + x1] + dx * (1.0f - dy) * plane[y1 * width + x2] +
                       dx * dy * plane[y2 * width + x2];
                ++used;
              }
            }
            // Divides by the samples that fell on the map, not by the full grid as pool_bilinear
            // above does, so a bin partly outside keeps its level; with none inside it is 0.
            result[((r * static_cast<std::uint64_t>(out_c) + static_cast<std::uint64_t>(c)) *
                        static_cast<std::uint64_t>(size) +
                    static_cast<std::uint64_t>(ph)) *
                       static_cast<std::uint64_t>(size) +
                   static_cast<std::uint64_t>(pw)] = used > 0 ? sum / static_cast<float>(used) : 0.0f;
          }
        }
      }
    }
    store_floats(output_shaped(outputs, 0,
                               {count, static_cast<std::uint64_t>(out_c), static_cast<std::uint64_t>(size),
                                static_cast<std::uint64_t>(size)}),
                 result);
  }

 private:
  ops::offset_region_pooling_attributes a_;
};

kernel_ptr make_offset_region_pooling(const graph::node_base& node) {
  const auto* op = dynamic_cast<const ops::offset_region_pooling_op*>(&node);
  if (op == nullptr || !is_float_type(node.input_element_type(0))) return nullptr;
  const ops::offset_region_pooling_attributes& a = op->attributes();
  // The offset grid size is required only when the node has the third input, since it is used
  // nowhere else. The sample counts are divisors in run and must be positive.
  if (a.mode != "bilinear_deformable" || a.output_channels <= 0 || a.group_size <= 0 || a.first_count <= 0 ||
      a.second_count <= 0 || (node.input_count() == 3 && a.third_count <= 0)) {
    return nullptr;
  }
  return std::make_unique<offset_region_pooling_kernel>(a);
}

}  // namespace

// Ties each operation name and opset to its factory. A factory may still decline a given node by
// returning null, so an entry here does not mean that every form of the operation is taken.
void add_region_pooling_kernels(kernel_table& table) {
  table.add("deformable_psroi_pooling", "opset1", make_offset_region_pooling);
  table.add("roi_align", "opset9", make_aligned_region_pooling);
  table.add("roi_align_rotated", "opset15", make_rotated_region_pooling);
  table.add("roi_pooling", "opset2", make_grid_region_pooling);
  table.add("psroi_pooling", "opset1", make_grouped_region_pooling);
}

}  // namespace inferium::compute::detect
