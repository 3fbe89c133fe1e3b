// Colour-format names, plane counts, layouts and plane shapes.

#include "inferium/transformations/preprocess/color_format_handler.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "inferium/core/errors.hpp"
#include "tests/support/error_text.hpp"

namespace inferium::graph {
namespace {

using testing::error_text;

core::partial_shape shape(const char* text) { return core::partial_shape_from_text(text); }

TEST(ColorFormatNames, HaveTheLengthsOfTheirCodes) {
  // Indexed by code, so it needs one entry for each code from 0 to the upper bound of the loop; a
  // new code means changing both.
  const std::size_t lengths[] = {7, 19, 18, 19, 18, 3, 3, 4, 4, 4, 7};
  for (std::uint32_t code = 0; code <= 10; ++code) {
    EXPECT_EQ(color_format_name(code).size(), lengths[code]) << code;
  }
  // A code far outside the table falls back to the name of code 0.
  EXPECT_EQ(color_format_name(std::numeric_limits<std::uint32_t>::max()), color_format_name(0u));
  EXPECT_EQ(color_format_name(color_format::rgb), "RGB");
  EXPECT_EQ(color_format_name(color_format::bgr), "BGR");
}

TEST(ColorFormatHandlers, PlaneCountsAndLayouts) {
  struct row {
    std::uint32_t code;
    std::uint64_t planes;
    bool fixed_layout;
  };
  // Codes 2 and 4 are the ones here with more than one plane. The largest 32-bit value behaves
  // like code 0, with one plane and no fixed layout, yet its handler still reports the code it was
  // made with.
  const row rows[] = {{0, 1, false}, {1, 1, true},   {2, 2, true},
                      {3, 1, true},  {4, 3, true},   {5, 1, false},
                      {6, 1, false}, {7, 1, false},  {8, 1, true},
                      {9, 1, true},  {10, 1, false}, {std::numeric_limits<std::uint32_t>::max(), 1, false}};
  for (const row& r : rows) {
    const auto handler = make_color_format_handler(r.code);
    EXPECT_EQ(handler->code(), r.code);
    EXPECT_EQ(handler->plane_count(), r.planes) << r.code;
    const core::layout l = handler->format_layout();
    if (r.fixed_layout) {
      // The layouts are compared through their text form, against the parsed constant.
      EXPECT_EQ(core::layout_to_text(l), core::layout_to_text(core::layout_parse(color_plane_layout_text)));
      EXPECT_EQ(core::layout_index_of_dim_d(l), 1);
      EXPECT_EQ(core::layout_index_of_dim_c(l), 2);
      EXPECT_EQ(core::layout_index_of_dim_b(l), 3);
    } else {
      EXPECT_TRUE(core::layout_is_default(l)) << r.code;
    }
  }
}

TEST(ColorFormatHandlers, PlaneShapesFollowTheFormat) {
  const core::layout nhwc = core::layout_parse("NHWC");
  const core::layout nchw = core::layout_parse("NCHW");
  struct row {
    std::uint32_t code;
    std::uint64_t plane;
    const char* model_shape;
    // A pointer, so that rows can share the two layouts declared above the table.
    const core::layout* layout;
    const char* expected;
  };
  // Single-plane codes 1 and 3 stretch the height by half, 480 * 3 / 2 = 720, while the later
  // planes of codes 2 and 4 halve height and width, rounding down: 481 gives 240 and 641 gives
  // 320. Dimensions that are not static, such as ? and 2..8, are kept as they are, and only the
  // channel count changes. Codes 1, 2, 3, 4, 8 and 9 expect four dimensions, so a shape of rank 3
  // or of unknown rank comes back unchanged. Codes 5 and 6 set the channel axis to 3, code 7 sets
  // it to 1, and codes 0 and 10 leave the shape alone.
  const row rows[] = {
      {2, 0, "[1,480,640,3]", &nhwc, "[1,480,640,1]"},
      {2, 1, "[1,480,640,3]", &nhwc, "[1,240,320,2]"},
      {4, 0, "[1,480,640,3]", &nhwc, "[1,480,640,1]"},
      {4, 1, "[1,480,640,3]", &nhwc, "[1,240,320,1]"},
      {4, 2, "[1,480,640,3]", &nhwc, "[1,240,320,1]"},
      {1, 0, "[1,480,640,3]", &nhwc, "[1,720,640,1]"},
      {3, 0, "[1,480,640,3]", &nhwc, "[1,720,640,1]"},
      {1, 0, "[1,?,640,3]", &nhwc, "[1,?,640,1]"},
      {2, 1, "[1,481,641,3]", &nhwc, "[1,240,320,2]"},
      {2, 1, "[1,?,2..8,3]", &nhwc, "[1,?,2..8,2]"},
      {8, 0, "[1,480,640,3]", &nhwc, "[1,480,640,4]"},
      {9, 0, "[480,640,3]", &nhwc, "[480,640,3]"},
      {8, 0, "...", &nhwc, "..."},
      {2, 1, "[480,640,3]", &nhwc, "[480,640,3]"},
      {5, 0, "[1,3,224,224]", &nchw, "[1,3,224,224]"},
      {6, 0, "[1,1,224,224]", &nchw, "[1,3,224,224]"},
      {5, 0, "[1,224,224,1]", &nhwc, "[1,224,224,3]"},
      {5, 0, "...", &nchw, "..."},
      {7, 0, "[1,3,224,224]", &nchw, "[1,1,224,224]"},
      {0, 0, "[1,3,224,224]", &nchw, "[1,3,224,224]"},
      {10, 0, "[2,?]", &nchw, "[2,?]"},
  };
  for (const row& r : rows) {
    const auto handler = make_color_format_handler(r.code);
    EXPECT_EQ(handler->plane_shape(r.plane, shape(r.model_shape), *r.layout), shape(r.expected))
        << r.code << " plane " << r.plane << " of " << r.model_shape;
  }
}

TEST(ColorFormatHandlers, ThreeChannelShapesReadTheChannelAxisOfTheLayout) {
  // Code 5 writes 3 at the channel axis, so the position of the 3 in a result shows which axis was
  // picked from the layout.
  const auto handler = make_color_format_handler(5);
  // Counted from the end in an open layout.
  EXPECT_EQ(handler->plane_shape(0, shape("[1,8,8,1]"), core::layout_parse("N...C")), shape("[1,8,8,3]"));
  // No channel axis: the shape stays.
  EXPECT_EQ(handler->plane_shape(0, shape("[1,8,8,1]"), core::layout()), shape("[1,8,8,1]"));
  // A channel axis beyond the rank is an error, never a write outside the shape.
  const std::string text =
      error_text([&] { handler->plane_shape(0, shape("[8,8]"), core::layout_parse("[...,C,?,?]")); });
  // In "[...,C,?,?]" the channel is third from the end, which for the rank 2 shape [8,8] would be
  // index 2 - 3 = -1. The message has to name the channel axis, so that an unrelated failure does
  // not pass for this one.
  EXPECT_NE(text.find("channel axis"), std::string::npos) << text;
}

TEST(ColorFormatHandlers, APlaneIndexBeyondTheCountIsAnError) {
  for (std::uint32_t code : {0u, 1u, 2u, 4u, 5u, 7u, 8u}) {
    const auto handler = make_color_format_handler(code);
    const core::layout l = core::layout_parse("NHWC");
    // Tests both sides of the limit: for code 4, with three planes, index 2 is accepted and index
    // 3 throws. Single-plane codes accept 0 and throw at 1, even code 0, which does not change the
    // shape.
    EXPECT_NO_THROW(handler->plane_shape(handler->plane_count() - 1, shape("[1,4,4,3]"), l));
    EXPECT_THROW(handler->plane_shape(handler->plane_count(), shape("[1,4,4,3]"), l),
                 core::check_failure_error)
        << code;
  }
}

}  // namespace
}  // namespace inferium::graph
