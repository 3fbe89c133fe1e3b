/*
 * Answers, for a numeric colour-format code, how many planes the input data has, which layout it
 * implies and what shape a given plane takes. make_color_format_handler picks a private handler
 * class by code, and callers use it through the abstract base. Each plane_shape checks the plane
 * index first and then works on a copy, so the model shape passed in stays as it was. The
 * luma-chroma and four-channel handlers rely on fixed axis positions, while the three-channel and
 * one-channel handlers ask the layout where the channel axis is.
 */
#include "inferium/transformations/preprocess/color_format_handler.hpp"

#include "inferium/core/errors.hpp"

namespace inferium::graph {

namespace {

// Names of codes 1 to 9 (lengths 19, 18, 19, 18, 3, 3, 4, 4, 4) and of every other code (7).
constexpr const char* color_format_names[] = {"NV12 (single plane)",
                                              "NV12 (multi plane)",
                                              "I420 (single plane)",
                                              "I420 (multi plane)",
                                              "RGB",
                                              "BGR",
                                              "GRAY",
                                              "RGBX",
                                              "BGRX"};
constexpr const char* unknown_color_format_name = "UNKNOWN";

constexpr const char* plane_index_message = "Internal error: colour-format plane index ";
constexpr const char* plane_count_text = " is not below the plane count ";
constexpr const char* channel_index_message = "The channel axis of the layout '";
constexpr const char* channel_index_middle = "' lies outside the shape ";

// Replaces a static dimension by half its length (integer division); a dynamic one stays.
void halve(core::partial_shape& shape, std::int64_t i) {
  // The reference points into the caller's shape, so the assignment below changes that shape in
  // place. A length of 480 becomes 240, and an odd 481 also becomes 240.
  core::dimension& d = core::partial_shape_at_mutable(shape, i);
  if (core::dimension_is_static(d)) d = core::dimension_from_length(core::dimension_length(d) / 2);
}

bool rank_is_four(const core::partial_shape& shape) {
  // The rank is read only once it is known to be static. A shape of dynamic rank counts as not
  // having rank 4, and the callers then return it unchanged.
  return core::partial_shape_rank_is_static(shape) && core::partial_shape_static_rank(shape) == 4;
}

// Writes index 3, the channel position of the fixed layout, so the caller must have established
// rank 4 first.
void set_channels(core::partial_shape& shape, std::int64_t channels) {
  core::partial_shape_at_mutable(shape, 3) = core::dimension_from_length(channels);
}

// Codes 1 and 3: one plane with the luma rows followed by the 4:2:0 chroma rows.
class packed_yuv_handler final : public color_format_handler {
 public:
  using color_format_handler::color_format_handler;
  std::uint64_t plane_count() const override { return 1; }
  core::layout format_layout() const override { return core::layout_parse(color_plane_layout_text); }
  core::partial_shape plane_shape(std::uint64_t plane, const core::partial_shape& model_shape,
                                  const core::layout&) const override {
    check_plane(plane);
    core::partial_shape shape = model_shape;
    if (!rank_is_four(shape)) return shape;
    // {1, 480, 640, 3} becomes {1, 720, 640, 1}: 480 luma rows, then the chroma packed into 240
    // more rows of full width.
    set_channels(shape, 1);
    core::dimension& height = core::partial_shape_at_mutable(shape, 1);
    if (core::dimension_is_static(height)) {
      // Multiplying before dividing keeps the half: 5 rows give 15 / 2 = 7, whereas 3 / 2 taken
      // first would be 1 and leave 5.
      height = core::dimension_from_length(core::dimension_length(height) * 3 / 2);
    }
    return shape;
  }
};

// Code 2: a luma plane, then a half-resolution plane of interleaved chroma pairs.
class two_plane_yuv_handler final : public color_format_handler {
 public:
  using color_format_handler::color_format_handler;
  std::uint64_t plane_count() const override { return 2; }
  core::layout format_layout() const override { return core::layout_parse(color_plane_layout_text); }
  core::partial_shape plane_shape(std::uint64_t plane, const core::partial_shape& model_shape,
                                  const core::layout&) const override {
    check_plane(plane);
    core::partial_shape shape = model_shape;
    if (!rank_is_four(shape)) return shape;
    // For {1, 480, 640, 3}, plane 0 is {1, 480, 640, 1} and plane 1 is {1, 240, 320, 2}, its two
    // channels being the chroma pair.
    if (plane == 0) {
      set_channels(shape, 1);
    } else {
      halve(shape, 1);
      halve(shape, 2);
      set_channels(shape, 2);
    }
    return shape;
  }
};

// Code 4: a luma plane, then two half-resolution chroma planes.
class three_plane_yuv_handler final : public color_format_handler {
 public:
  using color_format_handler::color_format_handler;
  std::uint64_t plane_count() const override { return 3; }
  core::layout format_layout() const override { return core::layout_parse(color_plane_layout_text); }
  core::partial_shape plane_shape(std::uint64_t plane, const core::partial_shape& model_shape,
                                  const core::layout&) const override {
    check_plane(plane);
    core::partial_shape shape = model_shape;
    if (!rank_is_four(shape)) return shape;
    // For {1, 480, 640, 3}, plane 0 is {1, 480, 640, 1}, and planes 1 and 2 are both {1, 240, 320,
    // 1}.
    if (plane != 0) {
      halve(shape, 1);
      halve(shape, 2);
    }
    set_channels(shape, 1);
    return shape;
  }
};

// Sets the channel axis that the layout names to `channels`. A shape of dynamic rank, or a layout
// that names no channel axis, stays as it is; a channel index outside the rank is a check failure.
core::partial_shape with_channel_count(const core::partial_shape& model_shape, const core::layout& layout,
                                       std::int64_t channels) {
  core::partial_shape shape = model_shape;
  if (!core::partial_shape_rank_is_static(shape) || !core::layout_has_dim_b(layout)) return shape;
  const auto rank = static_cast<std::int64_t>(core::partial_shape_static_rank(shape));
  std::int64_t c = core::layout_index_of_dim_b(layout);
  // A layout may count the channel axis from the end: index -1 with rank 4 becomes 3. The check
  // that follows then needs just the range 0 to rank - 1, so index 3 on a shape of rank 3 fails
  // instead of writing past the last dimension.
  if (c < 0) c += rank;
  INFERIUM_CHECK(c >= 0 && c < rank, channel_index_message, core::layout_to_text(layout),
                 channel_index_middle, shape);
  core::partial_shape_at_mutable(shape, c) = core::dimension_from_length(channels);
  return shape;
}

// Codes 5 and 6: three interleaved channels wherever the layout puts them.
class three_channel_handler final : public color_format_handler {
 public:
  using color_format_handler::color_format_handler;
  std::uint64_t plane_count() const override { return 1; }
  // The format fixes no axis order. With the default layout returned here, create_plane_inputs
  // does not let the format decide the tensor layout.
  core::layout format_layout() const override { return core::layout_make_default(); }
  core::partial_shape plane_shape(std::uint64_t plane, const core::partial_shape& model_shape,
                                  const core::layout& model_layout) const override {
    check_plane(plane);
    return with_channel_count(model_shape, model_layout, 3);
  }
};

// Code 7: one channel wherever the layout puts it.
class format7_handler final : public color_format_handler {
 public:
  using color_format_handler::color_format_handler;
  std::uint64_t plane_count() const override { return 1; }
  core::layout format_layout() const override { return core::layout_make_default(); }
  core::partial_shape plane_shape(std::uint64_t plane, const core::partial_shape& model_shape,
                                  const core::layout& model_layout) const override {
    check_plane(plane);
    return with_channel_count(model_shape, model_layout, 1);
  }
};

// Codes 8 and 9: four interleaved channels last.
class four_channel_handler final : public color_format_handler {
 public:
  using color_format_handler::color_format_handler;
  std::uint64_t plane_count() const override { return 1; }
  core::layout format_layout() const override { return core::layout_parse(color_plane_layout_text); }
  core::partial_shape plane_shape(std::uint64_t plane, const core::partial_shape& model_shape,
                                  const core::layout&) const override {
    check_plane(plane);
    core::partial_shape shape = model_shape;
    // {1, 480, 640, 3} becomes {1, 480, 640, 4}, which makes room for the fourth channel that
    // drop_last_channel removes later.
    if (rank_is_four(shape)) set_channels(shape, 4);
    return shape;
  }
};

// No format, or an unknown code: one plane of the model's own shape.
class fallback_format_handler final : public color_format_handler {
 public:
  using color_format_handler::color_format_handler;
  std::uint64_t plane_count() const override { return 1; }
  core::layout format_layout() const override { return core::layout_make_default(); }
  core::partial_shape plane_shape(std::uint64_t plane, const core::partial_shape& model_shape,
                                  const core::layout&) const override {
    check_plane(plane);
    return model_shape;
  }
};

}  // namespace

std::string color_format_name(std::uint32_t code) {
  // The table starts at code 1, so code 5 reads entry 4, "RGB". The lower bound matters because
  // the code is unsigned: for code 0, code - 1 would wrap to the largest value.
  if (code >= 1 && code <= 9) return color_format_names[code - 1];
  return unknown_color_format_name;
}

// plane_count is virtual, so this one check applies each handler's own limit. The index is
// unsigned and needs no lower bound; with two planes, index 2 fails.
void color_format_handler::check_plane(std::uint64_t plane) const {
  INFERIUM_CHECK(plane < plane_count(), plane_index_message, plane, plane_count_text, plane_count());
}

std::unique_ptr<color_format_handler> make_color_format_handler(std::uint32_t code) {
  // The enumeration has a fixed 32-bit underlying type, so casting a code that matches no
  // enumerator is well defined and reaches the default branch.
  switch (static_cast<color_format>(code)) {
    case color_format::nv12_single_plane:
    case color_format::i420_single_plane:
      // One class serves both packed codes, as their plane shapes are equal. The arrangement of
      // the chroma rows differs, and code() still tells the two apart.
      return std::make_unique<packed_yuv_handler>(code);
    case color_format::nv12_two_planes:
      return std::make_unique<two_plane_yuv_handler>(code);
    case color_format::i420_three_planes:
      return std::make_unique<three_plane_yuv_handler>(code);
    case color_format::rgb:
    case color_format::bgr:
      return std::make_unique<three_channel_handler>(code);
    case color_format::gray:
      return std::make_unique<format7_handler>(code);
    case color_format::rgbx:
    case color_format::bgrx:
      return std::make_unique<four_channel_handler>(code);
    default:
      return std::make_unique<fallback_format_handler>(code);
  }
}

}  // namespace inferium::graph
