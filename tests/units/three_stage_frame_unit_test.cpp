// The three-stage frame GPU unit run through the runner on the host GPU device: the half-size
// frames against OpenCV's area resize, the reset states giving the guide frame back, the state update
// and output worked by hand, the constant planes renewed when the half size grows, refused frames.

#include "inferium/units/gpu/three_stage_frame_unit.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <opencv2/imgproc.hpp>

#include "log_capture.hpp"
#include "platform/unit_support/unit_runner.hpp"

namespace inferium::units {
namespace {

using unit_support::host_port;
using unit_support::unit_runner;

// Builds a bound-ready 16-bit frame of h rows and w columns. The caller must pass h * w values, as
// the byte count comes from the vector and the shape from h and w. Code 1 is set because the unit
// refuses frame_in with another code.
std::shared_ptr<host_port> frame_of(int h, int w, const std::vector<std::uint16_t>& values) {
  auto port = std::make_shared<host_port>(port_data_type{1}, std::vector<std::int64_t>{h, w});
  port->set_pixel_format(1);
  EXPECT_EQ(port->write_bytes(values.data(), values.size() * 2), 0);
  return port;
}

// Copies the port's bytes into elements of T with memcpy, which needs no alignment of the byte
// buffer. T must match the port's element type; bytes that don't fill a last element are dropped.
template <class T>
std::vector<T> values_of(const host_port& port) {
  const std::vector<std::uint8_t> bytes = port.bytes();
  std::vector<T> out(bytes.size() / sizeof(T));
  std::memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
  return out;
}

// The upper bound is exclusive, as in cv::RNG::uniform: 0 and 4096 give values from 0 to 4095. The
// same seed gives the same frame on every run, so failures can be repeated.
std::vector<std::uint16_t> random_values(int h, int w, std::uint64_t seed, int low, int high) {
  cv::RNG rng(seed);
  std::vector<std::uint16_t> out(std::size_t(h) * w);
  for (auto& v : out) v = static_cast<std::uint16_t>(rng.uniform(low, high));
  return out;
}

// Keeps the input values next to the ports filled from them, so that expectations can be computed
// from the inputs after a run. Creating the unit and binding settings and ports happens in the
// constructor; initialise and run are left to the test, which can change ports or flags first.
struct stage_setup {
  unit_runner runner;
  int h, w;
  std::map<std::string, std::vector<std::uint16_t>> inputs;
  std::map<std::string, std::shared_ptr<host_port>> ports;
  stage_setup(int height, int width, const std::string& settings) : h(height), w(width) {
    EXPECT_EQ(runner.create(three_stage_key), 0);
    EXPECT_EQ(runner.bind_settings(settings), 0);
    inputs["frame_in"] = random_values(h, w, 1, 0, 4096);
    inputs["frame_refer"] = random_values(h, w, 2, 1000, 2000);
    inputs["frame_recent"] = inputs["frame_refer"];
    // A constant offset survives the 2 x 2 mean exactly: four pixels each 64 higher raise the sum
    // by 256 and the mean by 64. The half-size difference between the two frames is therefore 64
    // at every pixel.
    for (auto& v : inputs["frame_recent"]) v = static_cast<std::uint16_t>(v + 64);
    inputs["frame_detail"] = random_values(h, w, 3, 1000, 2000);
    inputs["alt_frame_src"] = inputs["frame_detail"];
    for (auto& v : inputs["alt_frame_src"]) v = static_cast<std::uint16_t>(v + 256);
    inputs["frame_guide"] = random_values(h, w, 4, 1000, 3000);
    for (const auto& [name, values] : inputs) {
      ports[name] = frame_of(h, w, values);
      EXPECT_EQ(runner.bind_port(name, ports[name]), 0);
    }
    const std::pair<const char*, std::int32_t> outputs[] = {
        {"half_size_frame", 1}, {"half_u8", 0}, {"state_motion", 0}, {"state_level", 0}, {"result", 1}};
    for (const auto& [name, type] : outputs) {
      // The outputs start with an empty shape; the tests read the shapes and sizes that the run
      // has given them.
      ports[name] = std::make_shared<host_port>(port_data_type{type}, std::vector<std::int64_t>{});
      EXPECT_EQ(runner.bind_port(name, ports[name]), 0);
    }
  }
  // Gives a pointer into the context's slot, so writing through it changes the setting for the
  // next run without creating the unit again, which would lose the states.
  bool* flag(std::string_view name) { return slot_value_bool(read_slot_by_name(*runner.context(), name)); }
};

// D of 40 x 64: half size 20 x 32, so B's 20 rows end in a partial tile of the first kernel (6 rows).
constexpr int test_height = 40, test_width = 64;

TEST(three_stage_frame_unit, reset_states_give_the_guide_frame_and_half_size_frames_are_area_means) {
  stage_setup setup(test_height, test_width, R"({"reset_the_states": true, "first_param1": 4})");
  ASSERT_EQ(setup.runner.initialise(), 0);
  ASSERT_EQ(setup.runner.run(), 0);
  const int hh = test_height / 2, hw = test_width / 2;
  ASSERT_EQ(setup.ports["half_size_frame"]->shape(), (std::vector<std::int64_t>{hh, hw}));
  cv::Mat source(test_height, test_width, CV_16UC1, setup.inputs["frame_in"].data());
  cv::Mat source_f, mean;
  source.convertTo(source_f, CV_32F);
  // At exactly half size, area resize is the mean of each 2 x 2 block. The source is converted to
  // float first so that the mean keeps its fraction.
  cv::resize(source_f, mean, cv::Size(hw, hh), 0, 0, cv::INTER_AREA);
  const auto half = values_of<std::uint16_t>(*setup.ports["half_size_frame"]);
  const auto preview = values_of<std::uint8_t>(*setup.ports["half_u8"]);
  for (int i = 0; i < hh * hw; ++i) {
    // The unit rounds to an integer with ties going up, so the distance can reach exactly 0.5: a
    // block sum of 6 has the mean 1.5 and gives 2.
    ASSERT_NEAR(half[i], mean.at<float>(i / hw, i % hw), 0.5f) << i;
    ASSERT_EQ(preview[i], std::min(half[i] >> 4, 255)) << i;
  }
  EXPECT_EQ(values_of<std::uint8_t>(*setup.ports["state_motion"]), std::vector<std::uint8_t>(hh * hw, 0));
  EXPECT_EQ(values_of<std::uint8_t>(*setup.ports["state_level"]), std::vector<std::uint8_t>(hh * hw, 128));
  EXPECT_EQ(setup.ports["result"]->shape(), (std::vector<std::int64_t>{test_height, test_width}));
  // Motion 0 removes the weighted frame difference and level 128 is the neutral offset, so the
  // guide frame must come back bit for bit.
  EXPECT_EQ(values_of<std::uint16_t>(*setup.ports["result"]), setup.inputs["frame_guide"]);
}

TEST(three_stage_frame_unit, the_state_update_and_the_output_follow_the_hand_worked_values) {
  // gain a 1024 with b = 128 gives p = 128; gain b 1024 with a = 8192 and c = 0 gives q = 8192.
  stage_setup setup(test_height, test_width,
                    R"({"reset_the_states": true, "levels_gain_for_three_stage": 1024,
                        "levels_offset_three_stages": 1024, "vector_a_of_gains": [8192, 8192, 8192, 8192],
                        "vector_b_list": [128, 128, 128, 128], "vector_c_offsets": [0, 0, 0, 0]})");
  // The reset run must come first: it sets motion to 0 and level to 128, the starting values of
  // the hand-worked update in the second run.
  ASSERT_EQ(setup.runner.initialise(), 0);
  ASSERT_EQ(setup.runner.run(), 0);
  *setup.flag("reset_the_states") = false;
  ASSERT_EQ(setup.runner.run(), 0);
  const int hh = test_height / 2, hw = test_width / 2;
  const auto preview = values_of<std::uint8_t>(*setup.ports["half_u8"]);
  const auto motion = values_of<std::uint8_t>(*setup.ports["state_motion"]);
  const auto level = values_of<std::uint8_t>(*setup.ports["state_level"]);
  for (int i = 0; i < hh * hw; ++i) {
    // E - D = 64 everywhere: F = (0 * 128 + 64 * 128 + 128) >> 8 = 32.
    ASSERT_EQ(motion[i], 32) << i;
    // G = 128 + ((C - 128) * 8192 + 8192) >> 14.
    ASSERT_EQ(level[i], 128 + (((preview[i] - 128) * 8192 + 8192) >> 14)) << i;
  }
  const auto out = values_of<std::uint16_t>(*setup.ports["result"]);
  const auto& guide = setup.inputs["frame_guide"];
  for (int y = 0; y < test_height; ++y) {
    for (int x = 0; x < test_width; ++x) {
      const int i = y * test_width + x;
      // No clamping is needed here: level lies between 64 and 192 and the guide between 1000 and
      // 2999, so the sum stays well inside 16 bits.
      ASSERT_EQ(out[i], guide[i] + level[(y / 2) * hw + x / 2] - 128) << y << "," << x;
    }
  }
  // With the alternative frame (H + 256) the output gains (256 * 32) >> 8 = 32.
  *setup.flag("use_alternate_source") = true;
  ASSERT_EQ(setup.runner.run(), 0);
  // This run updates the states again, so they are read anew. By the same blend, motion goes from
  // 32 to (32 * 128 + 64 * 128 + 128) >> 8 = 48.
  const auto level2 = values_of<std::uint8_t>(*setup.ports["state_level"]);
  const auto motion2 = values_of<std::uint8_t>(*setup.ports["state_motion"]);
  const auto out2 = values_of<std::uint16_t>(*setup.ports["result"]);
  for (int y = 0; y < test_height; ++y) {
    for (int x = 0; x < test_width; ++x) {
      // Each half-size state serves a 2 x 2 block of output pixels: y = 5, x = 7 gives i = 327 and
      // s = 2 * 32 + 3 = 67.
      const int i = y * test_width + x, s = (y / 2) * hw + x / 2;
      ASSERT_EQ(out2[i], guide[i] + ((256 * motion2[s]) >> 8) + level2[s] - 128) << y << "," << x;
    }
  }
}

TEST(three_stage_frame_unit, a_larger_half_size_renews_the_constant_planes) {
  stage_setup setup(test_height, test_width, R"({"reset_the_states": true})");
  ASSERT_EQ(setup.runner.initialise(), 0);
  ASSERT_EQ(setup.runner.run(), 0);
  // The runner keeps the same unit over both runs, so this reference shows the planes before and
  // after the growth.
  auto& unit = *dynamic_cast<three_stage_frame_unit*>(setup.runner.instance());
  EXPECT_EQ(unit.zero_plane.size(), std::size_t(20 * 32));
  // Every full-size frame grows to 48 x 96: half size 24 x 48.
  for (const char* name :
       {"frame_in", "frame_refer", "frame_recent", "frame_detail", "frame_guide", "result"}) {
    // The grown ports get no new pixels. That is enough, as the checks below look at sizes and at
    // the reset states, which don't depend on frame content. alt_frame_src keeps its old shape,
    // and the run must still succeed.
    ASSERT_EQ(setup.ports[name]->set_shape({48, 96}), 0) << name;
  }
  ASSERT_EQ(setup.runner.run(), 0);
  EXPECT_EQ(unit.half_width, 48u);
  EXPECT_EQ(unit.half_height, 24u);
  EXPECT_EQ(unit.zero_plane.size(), std::size_t(24 * 48));
  EXPECT_EQ(values_of<std::uint8_t>(*setup.ports["state_level"]), std::vector<std::uint8_t>(24 * 48, 128));
  EXPECT_EQ(values_of<std::uint8_t>(*setup.ports["state_motion"]), std::vector<std::uint8_t>(24 * 48, 0));
}

TEST(three_stage_frame_unit, refuses_missing_and_shapeless_frames) {
  {
    // A bare runner instead of stage_setup, because that one binds every frame.
    unit_runner runner;
    ASSERT_EQ(runner.create(three_stage_key), 0);
    ASSERT_EQ(runner.initialise(), 0);
    EXPECT_EQ(runner.run(), -9);
    EXPECT_EQ(testing::status_message(-9), "a frame is absent");
  }
  {
    stage_setup setup(test_height, test_width, "{}");
    ASSERT_EQ(setup.runner.initialise(), 0);
    // Changed after initialise, so the refusal has to come from the run itself.
    setup.ports["frame_in"]->set_pixel_format(0);
    EXPECT_EQ(setup.runner.run(), -6);
    EXPECT_EQ(testing::status_message(-6), "frame_in must have code 1");
  }
  for (const char* name : {"frame_guide", "frame_detail"}) {
    stage_setup setup(test_height, test_width, "{}");
    ASSERT_EQ(setup.runner.initialise(), 0);
    // The same 2560 elements in a single extent: only the number of extents is wrong, not the
    // amount of data.
    ASSERT_EQ(setup.ports[name]->set_shape({test_height * test_width}), 0);
    EXPECT_EQ(setup.runner.run(), -9) << name;
    EXPECT_NE(testing::status_message(-9).find(std::string(name) + " needs two extents"), std::string::npos);
  }
  {
    // A frame D of one column has no half-size pixel.
    stage_setup setup(36, 1, "{}");
    // Initialising still succeeds; the width 1 / 2 = 0 is found when the frame is seen by the run.
    ASSERT_EQ(setup.runner.initialise(), 0);
    EXPECT_EQ(setup.runner.run(), -3);
    EXPECT_NE(testing::status_message(-3).find("no half-size pixel"), std::string::npos)
        << testing::status_message(-3);
  }
}

// The three kernels written out plainly over whole frames: B and C from A, the states from E, D
// and C (p and q from the gains and the three vectors), and the output from H, J and the states.
struct stage_reference {
  // Full size and half size. The halves round down, so an odd last row or column belongs to no
  // block: 41 x 67 gives 20 x 33.
  int h, w, hh, hw;
  std::vector<std::uint16_t> half;
  std::vector<std::uint8_t> preview, motion, level;
  std::vector<std::uint16_t> out;

  stage_reference(int height, int width) : h(height), w(width), hh(height / 2), hw(width / 2) {
    // The states persist between calls, as second() updates them in place. For one frame the order
    // is first(), second(), third(), since second() reads the preview and third() the states.
    motion.assign(std::size_t(hh) * hw, 0);
    level.assign(std::size_t(hh) * hw, 128);
  }
  // y and x are half-size coordinates and w is the full width. Adding 2 before the division rounds
  // to nearest with ties up: 1, 2, 3, 4 give 12 / 4 = 3. The caller keeps y below h / 2 and x
  // below w / 2, so the block stays inside the frame.
  static std::int64_t block_mean(const std::vector<std::uint16_t>& f, int w, int y, int x) {
    const std::size_t top = std::size_t(2 * y) * w + 2 * x;
    return (std::int64_t{f[top]} + f[top + 1] + f[top + w] + f[top + w + 1] + 2) / 4;
  }
  void first(const std::vector<std::uint16_t>& a, int shift) {
    half.assign(std::size_t(hh) * hw, 0);
    preview.assign(std::size_t(hh) * hw, 0);
    for (int y = 0; y < hh; ++y) {
      for (int x = 0; x < hw; ++x) {
        const std::size_t i = std::size_t(y) * hw + x;
        half[i] = static_cast<std::uint16_t>(block_mean(a, w, y, x));
        // Saturates instead of wrapping: with shift 3 a mean of 4095 becomes 511 and is stored as
        // 255.
        preview[i] = static_cast<std::uint8_t>(std::min(half[i] >> shift, 255));
      }
    }
  }
  void second(const std::vector<std::uint16_t>& e, const std::vector<std::uint16_t>& d, int shift,
              std::int64_t gain_a, std::int64_t gain_b, const std::int64_t (&va)[4],
              const std::int64_t (&vb)[4], const std::int64_t (&vc)[4]) {
    std::int64_t p[4], q[4];
    for (int k = 0; k < 4; ++k) {
      // Gains are in units of 1 / 1024, with 512 added for rounding. A gain of 1024 leaves 128 as
      // it is, while 300 is cut to 255, which keeps the old motion's weight 256 - p at 1 or more.
      p[k] = std::clamp<std::int64_t>((gain_a * vb[k] + 512) >> 10, 0, 255);
      // With gain 2048, a = 4000 and c = 0 give 8000; a = 8192 and c = 80 give 16384 + 10, cut to
      // 16383, just under the full step of 16384.
      q[k] = std::clamp<std::int64_t>(((gain_b * va[k] + 512) >> 10) + ((vc[k] + 4) >> 3), 0, 16383);
    }
    for (int y = 0; y < hh; ++y) {
      for (int x = 0; x < hw; ++x) {
        const std::size_t i = std::size_t(y) * hw + x;
        // The parity of the half-size position picks one of four coefficients in a repeating 2 x 2
        // pattern: y = 3, x = 4 gives 2.
        const int ch = 2 * (y & 1) + (x & 1);
        const std::int64_t m =
            std::min<std::int64_t>(std::abs(block_mean(e, w, y, x) - block_mean(d, w, y, x)) >> shift, 255);
        // A weighted mean of old motion and new difference with weights that sum to 256; 128
        // rounds the shift.
        motion[i] = static_cast<std::uint8_t>(
            std::clamp<std::int64_t>((motion[i] * (256 - p[ch]) + m * p[ch] + 128) >> 8, 0, 255));
        // Moves the level towards the preview by q / 16384 of the gap. From 128 towards 200 with q
        // = 8000 the step is 584192 >> 14 = 35, giving 163.
        level[i] = static_cast<std::uint8_t>(std::clamp<std::int64_t>(
            level[i] + (((std::int64_t{preview[i]} - level[i]) * q[ch] + 8192) >> 14), 0, 255));
      }
    }
  }
  void third(const std::vector<std::uint16_t>& detail, const std::vector<std::uint16_t>& alternative,
             const std::vector<std::uint16_t>& guide) {
    out.assign(std::size_t(h) * w, 0);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const std::size_t i = std::size_t(y) * w + x;
        // Clamps to the last state so that the odd edge reuses its neighbour: with 41 rows, y = 40
        // gives 20, cut to 19.
        const std::size_t s = std::size_t(std::min(y / 2, hh - 1)) * hw + std::min(x / 2, hw - 1);
        const std::int64_t v = guide[i] + (((std::int64_t{alternative[i]} - detail[i]) * motion[s]) >> 8) +
                               (std::int64_t{level[s]} - 128);
        out[i] = static_cast<std::uint16_t>(std::clamp<std::int64_t>(v, 0, 65535));
      }
    }
  }
};

// Height comes first here, while the generated test names put the width first.
struct stage_size {
  int height, width;
};

class three_stage_frame_sizes : public ::testing::TestWithParam<stage_size> {};

// The unit's own default size (D of 964 x 544, whose half size is the initial one), twice that, and
// a frame of odd size: the kernels' tiles leave remainder rows and columns at every stage.
TEST_P(three_stage_frame_sizes, every_stage_matches_the_plain_computation) {
  const int h = GetParam().height, w = GetParam().width;
  // These constants repeat the settings string below and must change with it: first_param1,
  // second_par_1, the two gains and the three vectors.
  const int shift1 = 3, shift2 = 1;
  const std::int64_t gain_a = 1024, gain_b = 2048;
  const std::int64_t va[4] = {4000, 8192, 12000, 16383}, vb[4] = {64, 128, 200, 300},
                     vc[4] = {0, 80, -40, 16};
  stage_setup setup(h, w,
                    R"({"reset_the_states": true, "first_param1": 3, "second_par_1": 1,
                        "levels_gain_for_three_stage": 1024, "levels_offset_three_stages": 2048,
                        "vector_a_of_gains": [4000, 8192, 12000, 16383], "vector_b_list": [64, 128, 200, 300],
                        "vector_c_offsets": [0, 80, -40, 16]})");
  // A recent frame that differs from the reference by varying amounts, so the motion varies.
  setup.inputs["frame_recent"] = random_values(h, w, 5, 600, 2400);
  ASSERT_EQ(
      setup.ports["frame_recent"]->write_bytes(setup.inputs["frame_recent"].data(), std::size_t(h) * w * 2),
      0);
  ASSERT_EQ(setup.runner.initialise(), 0);
  stage_reference expected(h, w);
  // The second update starts from states that already vary from pixel to pixel, so an error in
  // carrying them over would show.
  for (bool reset : {true, false, false}) {
    SCOPED_TRACE(reset ? "reset run" : "update run");
    *setup.flag("reset_the_states") = reset;
    ASSERT_EQ(setup.runner.run(), 0) << testing::status_message(-3);
    expected.first(setup.inputs["frame_in"], shift1);
    if (reset) {
      // A reset replaces second(), so nothing of earlier frames enters the states.
      std::fill(expected.motion.begin(), expected.motion.end(), 0);
      std::fill(expected.level.begin(), expected.level.end(), 128);
    } else {
      expected.second(setup.inputs["frame_recent"], setup.inputs["frame_refer"], shift2, gain_a, gain_b, va,
                      vb, vc);
    }
    // The detail frame is passed as its own alternative, as use_alternate_source is not set here;
    // the difference is 0 and the output is the guide plus level - 128.
    expected.third(setup.inputs["frame_detail"], setup.inputs["frame_detail"], setup.inputs["frame_guide"]);
    ASSERT_EQ(setup.ports["half_size_frame"]->shape(), (std::vector<std::int64_t>{h / 2, w / 2}));
    EXPECT_EQ(values_of<std::uint16_t>(*setup.ports["half_size_frame"]), expected.half);
    EXPECT_EQ(values_of<std::uint8_t>(*setup.ports["half_u8"]), expected.preview);
    EXPECT_EQ(values_of<std::uint8_t>(*setup.ports["state_motion"]), expected.motion);
    EXPECT_EQ(values_of<std::uint8_t>(*setup.ports["state_level"]), expected.level);
    EXPECT_EQ(values_of<std::uint16_t>(*setup.ports["result"]), expected.out);
  }
  auto& unit = *dynamic_cast<three_stage_frame_unit*>(setup.runner.instance());
  EXPECT_EQ(unit.half_width, std::uint32_t(w / 2));
  EXPECT_EQ(unit.half_height, std::uint32_t(h / 2));
}

INSTANTIATE_TEST_SUITE_P(frame_sizes, three_stage_frame_sizes,
                         ::testing::Values(stage_size{544, 964}, stage_size{1088, 1928}, stage_size{41, 67}),
                         [](const ::testing::TestParamInfo<stage_size>& info) {
                           // GoogleTest needs unique names made of letters, digits and
                           // underscores, hence the plain "x" between the numbers.
                           return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
                         });

}  // namespace
}  // namespace inferium::units
