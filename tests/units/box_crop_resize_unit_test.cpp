/*
 * Tests a unit that cuts boxes out of a frame's grey image and scales each to a square tile, with
 * OpenCV's nearest-neighbour resize as the reference. Boxes are four fractions of the image (left,
 * top, right, bottom), and a region is x, y, width and height in pixels. Each setup binds the
 * ports, initialises and calls prepare, which shapes the output, before boxes are run. Several
 * tests also check that no port mapping stays open, after failures too.
 */
#include "inferium/units/host/box_crop_resize/box_crop_resize_unit.hpp"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <string>

#include "host_frame_test_support.hpp"
#include "inferium/units/framework/unit_support_calls.hpp"
#include "log_capture.hpp"
#include "platform/unit_support/unit_runner.hpp"

namespace inferium::units {
namespace {

using testing::captured_unit_log;
using testing::frame_matrix;
using testing::random_frame;
using testing::same_matrix;
using testing::status_message;
using unit_support::host_port;
using unit_support::unit_runner;

struct crop_setup {
  unit_runner runner;
  std::shared_ptr<host_port> input;
  // Starts without a shape, so any extents seen later come from the unit.
  std::shared_ptr<host_port> output = std::make_shared<host_port>(port_data_u8, std::vector<std::int64_t>{});

  // The ports are bound before initialise and prepare, because prepare needs the input frame. Its
  // status is returned rather than checked, and a caller has to see 0 before using run.
  unit_run_status start(std::shared_ptr<host_port> frame, const std::string& settings = "{}") {
    input = std::move(frame);
    EXPECT_EQ(runner.create(box_crop_resize_key), 0);
    EXPECT_EQ(runner.bind_settings(settings), 0);
    EXPECT_EQ(runner.bind_port("in_frame", input), 0);
    EXPECT_EQ(runner.bind_port("tiles_out", output), 0);
    EXPECT_EQ(runner.initialise(), 0);
    return runner.instance()->prepare(*runner.context());
  }
  // Both slots are overwritten on each call, so leaving out the region clears the one from an
  // earlier run.
  unit_run_status run(std::vector<double> boxes, std::vector<double> region = {}) {
    *slot_value_doubles(runner.context()->entry("boxes")) = std::move(boxes);
    *slot_value_doubles(runner.context()->entry("region")) = std::move(region);
    return runner.run();
  }
  // Tiles lie one below the other, so tile 1 of side 8 is rows 8 to 15. The matrix is only as tall
  // as needed to reach tile i, and the clone keeps the result independent of it.
  cv::Mat tile(int i, int side) {
    return frame_matrix(*output, (i + 1) * side, side, CV_8UC1).rowRange(i * side, (i + 1) * side).clone();
  }
};

// The tile OpenCV makes of a pixel rectangle of the grey image.
cv::Mat reference_tile(const cv::Mat& grey, cv::Rect rectangle, int side) {
  cv::Mat tile;
  cv::resize(grey(rectangle), tile, cv::Size(side, side), 0, 0, cv::INTER_NEAREST);
  return tile;
}

TEST(box_crop_resize_unit, prepare_gives_the_output_its_first_shape) {
  // Zero, a negative side and no setting at all lead to the same side of 16, with room for 32
  // tiles.
  for (const char* settings : {R"({"tile_side": 0})", R"({"tile_side": -5})", "{}"}) {
    crop_setup s;
    ASSERT_EQ(s.start(random_frame(0, {8, 8}, 1), settings), 0);
    EXPECT_EQ(s.output->shape(), (std::vector<std::int64_t>{32, 16, 16})) << settings;
  }
  crop_setup side;
  ASSERT_EQ(side.start(random_frame(0, {8, 8}, 1), R"({"tile_side": 8})"), 0);
  EXPECT_EQ(side.output->shape(), (std::vector<std::int64_t>{32, 8, 8}));
  unit_runner missing;
  ASSERT_EQ(missing.create(box_crop_resize_key), 0);
  ASSERT_EQ(missing.initialise(), 0);
  EXPECT_EQ(missing.instance()->prepare(*missing.context()), -7);
  EXPECT_EQ(status_message(-7), "no frame for the tiles");
}

TEST(box_crop_resize_unit, boxes_become_nearest_neighbour_tiles_of_the_grey_image) {
  struct format_case {
    std::int32_t code;
    std::vector<std::int64_t> shape;
    int type;
    int conversion;  // -1: the frame's first rows are grey
  };
  // Each row gives the pixel format code, the port's shape, the OpenCV type used to view it, and
  // the conversion to grey. For code 3 the first 48 rows are already the grey image.
  const std::vector<format_case> formats{{0, {48, 64}, CV_8UC1, -1},
                                         {3, {48, 64, 2}, CV_8UC1, -1},
                                         {4, {48, 64, 3}, CV_8UC3, cv::COLOR_RGB2GRAY},
                                         {5, {48, 64, 3}, CV_8UC3, cv::COLOR_BGR2GRAY},
                                         {7, {48, 64, 4}, CV_8UC4, cv::COLOR_RGBA2GRAY},
                                         {8, {48, 64, 4}, CV_8UC4, cv::COLOR_BGRA2GRAY}};
  for (const format_case& f : formats) {
    crop_setup s;
    ASSERT_EQ(s.start(random_frame(f.code, f.shape, f.code), R"({"tile_side": 8})"), 0);
    cv::Mat grey = frame_matrix(*s.input, 48, 64, f.type);
    if (f.conversion >= 0) cv::cvtColor(grey, grey, f.conversion);
    // Two boxes and a ninth value that is ignored; the second starts left of the image and is
    // moved to x = 0 with its width kept.
    ASSERT_EQ(s.run({0.25, 0.25, 0.75, 0.5, -0.125, 0.5, 0.25, 1.0, 0.9}), 0) << f.code;
    // On 64 x 48 pixels the first box runs from x = 16 to 48 and y = 12 to 24, hence 32 x 12.
    EXPECT_TRUE(same_matrix(s.tile(0, 8), reference_tile(grey, {16, 12, 32, 12}, 8))) << f.code;
    // The second box runs from x = -8 to 16, a width of 24, which is kept when it moves to x = 0.
    // Its y range is 24 to 48.
    EXPECT_TRUE(same_matrix(s.tile(1, 8), reference_tile(grey, {0, 24, 24, 24}, 8))) << f.code;
    EXPECT_EQ(s.input->open_mappings() + s.output->open_mappings(), 0);
  }
}

TEST(box_crop_resize_unit, a_region_crops_the_grey_image_before_the_boxes_are_scaled) {
  crop_setup s;
  ASSERT_EQ(s.start(random_frame(0, {80, 160}, 3), R"({"tile_side": 4})"), 0);
  const cv::Mat grey = frame_matrix(*s.input, 80, 160, CV_8UC1);
  ASSERT_EQ(s.run({0, 0, 1, 1, 0.5, 0.5, 1, 1}, {10, 20, 100, 50}), 0);
  const cv::Mat region = grey(cv::Rect(10, 20, 100, 50));
  EXPECT_TRUE(same_matrix(s.tile(0, 4), reference_tile(region, {0, 0, 100, 50}, 4)));
  // The fractions apply to the 100 x 50 region and not to the 160 x 80 frame, so 0.5 is 50 across
  // and 25 down.
  EXPECT_TRUE(same_matrix(s.tile(1, 4), reference_tile(region, {50, 25, 50, 25}, 4)));
  // A region outside the image is refused instead of raising.
  EXPECT_EQ(s.run({0, 0, 1, 1}, {100, 20, 100, 50}), -9);
  EXPECT_EQ(s.input->open_mappings() + s.output->open_mappings(), 0);
}

TEST(box_crop_resize_unit, the_tile_capacity_grows_to_twice_the_box_count_and_never_shrinks) {
  crop_setup s;
  ASSERT_EQ(s.start(random_frame(0, {16, 16}, 4), R"({"tile_side": 2})"), 0);
  std::vector<double> boxes;
  for (int i = 0; i < 40; ++i) boxes.insert(boxes.end(), {0, 0, 0.5, 0.5});
  ASSERT_EQ(s.run(boxes), 0);
  // 40 boxes exceed the initial room for 32, so the capacity becomes 2 * 40 = 80.
  EXPECT_EQ(s.output->shape(), (std::vector<std::int64_t>{80, 2, 2}));
  // Adds ten boxes with all four values 0.25, which have no area but still count. 50 fit into 80,
  // so the shape must stay.
  boxes.resize(50 * 4, 0.25);
  ASSERT_EQ(s.run(boxes), 0);
  EXPECT_EQ(s.output->shape(), (std::vector<std::int64_t>{80, 2, 2}));
}

TEST(box_crop_resize_unit, edge_cases_and_refusals) {
  crop_setup s;
  ASSERT_EQ(s.start(random_frame(0, {48, 64}, 5), R"({"tile_side": 8})"), 0);
  // An empty box list writes nothing.
  const std::vector<std::uint8_t> before = s.output->bytes();
  ASSERT_EQ(s.run({}), 0);
  EXPECT_EQ(s.output->bytes(), before);
  // A box at the right edge has no width: a warning, and the tile keeps its contents.
  captured_unit_log log(3);
  ASSERT_EQ(s.run({1.0, 0, 1.5, 0.5}), 0);
  EXPECT_EQ(s.output->bytes(), before);
  // Exactly one line must be logged. The box starts at 1.0 * 64 = 64, just past the last column.
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].level, 3);

  crop_setup yuv;
  // Prepare accepts this format; the refusal comes from the run, which must also release the
  // input.
  ASSERT_EQ(yuv.start(random_frame(6, {8, 8, 3}, 1)), 0);
  EXPECT_EQ(yuv.run({0, 0, 1, 1}), -6);
  EXPECT_EQ(status_message(-6), "no tiles out of YUV!");
  EXPECT_EQ(yuv.input->open_mappings(), 0);

  // 257 boxes of tiles with 128 rows would need 514 x 128 rows, beyond 16 bits: refused before
  // any tile is written through a wrapped-round view.
  crop_setup large;
  // Prepare still succeeds, since 32 tiles need only 32 * 128 = 4096 rows. The run would need 514
  // * 128 = 65792, more than the 65535 that 16 bits hold.
  ASSERT_EQ(large.start(random_frame(0, {8, 8}, 1), R"({"tile_side": 128})"), 0);
  std::vector<double> boxes;
  for (int i = 0; i < 257; ++i) boxes.insert(boxes.end(), {0, 0, 1, 1});
  EXPECT_EQ(large.run(boxes), -9);
  EXPECT_EQ(status_message(-9), "the tiles need more than 65535 rows");
  EXPECT_EQ(large.output->open_mappings(), 0);
}

}  // namespace
}  // namespace inferium::units
