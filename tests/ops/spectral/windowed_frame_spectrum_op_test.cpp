/*
 * Checks a windowed short-time spectrum node: how it derives the frame and bin counts, which
 * values, ranks and types it refuses, and what a copy keeps. A signal of length n gives (n - frame
 * size) / step + 1 frames of frame size / 2 + 1 bins, stored as pairs. A flag puts the bins before
 * the frames. Known shapes are also compared with numpy, and the failure tests match a phrase of
 * the error text to tell which check fired.
 */
#include "inferium/ops/spectral/windowed_frame_spectrum_op.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "inferium/ops/framework/node_utilities.hpp"
#include "tests/support/element_wise_test_support.hpp"
#include "tests/support/error_text.hpp"
#include "tests/support/numpy_runner.hpp"
#include "tests/support/recording_attribute_visitor.hpp"

namespace inferium::ops {
namespace {

using namespace inferium::testing;
core::partial_shape ps(const char* t) { return core::partial_shape_from_text(t); }

// An empty shape makes this a true scalar; a one-element list of shape [1] is refused as a frame
// step.
graph::output_port scalar(std::int64_t v) {
  return make_constant_node_from_int64_values(core::element_type_i64, {}, {v})->output_port(0);
}

// Signal and window have shapes but no known values, while frame size and step are constants,
// because the output shape depends on those two values.
std::shared_ptr<windowed_frame_spectrum_op> make(const char* signal, const char* window, std::int64_t fs,
                                                 std::int64_t st, bool flag = false) {
  return make_windowed_frame_spectrum_op(input_of(core::element_type_f32, ps(signal)),
                                         input_of(core::element_type_f32, ps(window)), scalar(fs), scalar(st),
                                         flag);
}

std::string output_text(const graph::node_base& node) {
  return core::partial_shape_to_text(node.output_partial_shape(0));
}

TEST(WindowedFrameSpectrumOpTest, ShapeRule) {
  struct row {
    const char* signal;
    const char* window;
    std::int64_t fs, st;
    bool flag;
    const char* expected;
  };
  // For [48] with size and step 16 there are (48 - 16) / 16 + 1 = 3 frames of 16 / 2 + 1 = 9 bins,
  // and the flag swaps the two. The interval 20..40 with step 4 gives 4 / 4 + 1 = 2 to 24 / 4 + 1
  // = 7 frames. An unknown length still gives at least one frame, hence "1..". The window may be
  // shorter than the frame, as with [8] and 16, and does not affect the counts.
  const row rows[] = {
      {"[48]", "[16]", 16, 16, false, "[3,9,2]"},     {"[48]", "[16]", 16, 16, true, "[9,3,2]"},
      {"[4,48]", "[16]", 16, 16, false, "[4,3,9,2]"}, {"[20..40]", "[16]", 16, 4, false, "[2..7,9,2]"},
      {"[?]", "[16]", 16, 4, false, "[1..,9,2]"},     {"[16]", "[8]", 16, 3, false, "[1,9,2]"},
      {"...", "[16]", 16, 4, false, "..."},           {"[2,?]", "[?]", 7, 2, true, "[2,4,1..,2]"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.signal);
    std::string expected = r.expected;
    // The expected text is taken from a fully dynamic shape, so the row does not depend on how
    // such a shape is printed.
    if (expected == "...") expected = core::partial_shape_to_text(core::partial_shape_make_dynamic());
    auto node = make(r.signal, r.window, r.fs, r.st, r.flag);
    EXPECT_EQ(output_text(*node), expected);
    EXPECT_EQ(node->output_element_type(0), core::element_type_f32);
  }
}

TEST(WindowedFrameSpectrumOpTest, UnknownFrameSizeOrStep) {
  // The frame size enters both counts, so without it frames and bins are unknown; the batch length
  // 2 and the pair axis remain.
  auto fs_unknown = make_windowed_frame_spectrum_op(
      input_of(core::element_type_f32, ps("[2,100]")), input_of(core::element_type_f32, ps("[16]")),
      input_of(core::element_type_i32, ps("[]")), scalar(4), false);
  EXPECT_EQ(output_text(*fs_unknown), "[2,?,?,2]");
  // Without the step both counts are left unknown here, even though the frame size 16 is given.
  auto st_unknown = make_windowed_frame_spectrum_op(input_of(core::element_type_f32, ps("[100]")),
                                                    input_of(core::element_type_f32, ps("[16]")), scalar(16),
                                                    input_of(core::element_type_i64, ps("[]")), true);
  EXPECT_EQ(output_text(*st_unknown), "[?,?,2]");
}

// The frames and bins against numpy: frames cut every st samples, one real FFT per frame.
TEST(WindowedFrameSpectrumOpTest, ShapeMatchesNumpyShortTimeSpectrum) {
  if (!numpy_available()) GTEST_SKIP() << "numpy is not available";
  struct row {
    std::int64_t length, fs, st;
  };
  // The rows include steps that leave samples over and a signal of exactly one frame. For {64, 10,
  // 10}, 54 / 10 + 1 gives 6 frames, and the last 4 samples belong to none.
  const row rows[] = {{48, 16, 16}, {100, 16, 4}, {17, 16, 1}, {16, 16, 5}, {31, 7, 3}, {64, 10, 10}};
  // The sliding view has length - fs + 1 windows, and taking every st-th of them yields the same
  // count as the node's formula. Real and imaginary parts are stacked last to match the pair axis.
  std::ostringstream program;
  for (const row& r : rows) {
    program << "x = np.arange(" << r.length << ", dtype=np.float64)\n"
            << "w = np.hanning(" << r.fs << ")\n"
            << "f = np.lib.stride_tricks.sliding_window_view(x, " << r.fs << ")[::" << r.st << "] * w\n"
            << "s = np.fft.rfft(f, axis=-1)\n"
            << "out(np.stack([s.real, s.imag], axis=-1))\n";
  }
  const std::vector<std::string> lines = run_numpy_program(program.str());
  // Rows and lines share an index below, so their counts must agree first.
  ASSERT_EQ(lines.size(), std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const row& r = rows[i];
    std::ostringstream signal;
    signal << "[" << r.length << "]";
    std::ostringstream window;
    window << "[" << r.fs << "]";
    // The temporary strings live until the end of this statement, so their character pointers stay
    // valid throughout the call.
    auto node = make(signal.str().c_str(), window.str().c_str(), r.fs, r.st);
    const numpy_array expected = parse_numpy_line(lines[i]);
    EXPECT_EQ(core::partial_shape_to_lengths(node->output_partial_shape(0)), expected.shape) << lines[i];
  }
}

TEST(WindowedFrameSpectrumOpTest, ValueAndRankFailures) {
  struct row {
    const char* signal;
    const char* window;
    std::int64_t fs, st;
    const char* message;
  };
  // The limits sit one step past what is allowed: a frame of 17 on 16 samples, and a window of 17
  // for a frame of 16. Zero is refused for frame size, step and window length alike.
  const row rows[] = {
      {"[16]", "[16]", 17, 4, "frame size 17"},
      {"[48]", "[16]", 0, 4, "frame size 0"},
      {"[48]", "[16]", 16, 0, "frame step 0"},
      {"[48]", "[17]", 16, 4, "window length"},
      {"[48]", "[0]", 16, 4, "window length"},
      {"[2,3,48]", "[16]", 16, 4, "rank 1 or 2"},
      {"[48]", "[2,16]", 16, 4, "window must be of rank 1"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.message);
    const std::string text = error_text([&] { make(r.signal, r.window, r.fs, r.st); });
    EXPECT_NE(text.find(r.message), std::string::npos) << text;
  }
  // The shape [1] holds a single value but has rank 1, so it does not count as a scalar.
  const std::string step_rank = error_text([] {
    make_windowed_frame_spectrum_op(input_of(core::element_type_f32, ps("[48]")),
                                    input_of(core::element_type_f32, ps("[16]")), scalar(16),
                                    input_of(core::element_type_i64, ps("[1]")), false);
  });
  EXPECT_NE(step_rank.find("frame step must be a scalar"), std::string::npos) << step_rank;
}

TEST(WindowedFrameSpectrumOpTest, ElementTypes) {
  const std::string mixed = error_text([] {
    make_windowed_frame_spectrum_op(input_of(core::element_type_f16, ps("[48]")),
                                    input_of(core::element_type_f32, ps("[16]")), scalar(16), scalar(4),
                                    false);
  });
  EXPECT_NE(mixed.find("window must be of a floating-point type equal"), std::string::npos) << mixed;
  // A dynamic signal type is filled in from the window, which makes the output f32.
  auto dynamic_signal = make_windowed_frame_spectrum_op(input_of(core::element_type_dynamic, ps("[48]")),
                                                        input_of(core::element_type_f32, ps("[16]")),
                                                        scalar(16), scalar(4), false);
  EXPECT_EQ(dynamic_signal->output_element_type(0), core::element_type_f32);
  // Both types are i32, so they agree, and the failure must come from the demand for a
  // floating-point type.
  const std::string integer_signal = error_text([] {
    make_windowed_frame_spectrum_op(input_of(core::element_type_i32, ps("[48]")),
                                    input_of(core::element_type_i32, ps("[16]")), scalar(16), scalar(4),
                                    false);
  });
  EXPECT_NE(integer_signal.find("signal must be of a floating-point type"), std::string::npos)
      << integer_signal;
  // Inputs are numbered from zero, so the step is input 3.
  const std::string float_step = error_text([] {
    make_windowed_frame_spectrum_op(input_of(core::element_type_f32, ps("[48]")),
                                    input_of(core::element_type_f32, ps("[16]")), scalar(16),
                                    input_of(core::element_type_f32, ps("[]")), false);
  });
  EXPECT_NE(float_step.find("signed integer type for input 3"), std::string::npos) << float_step;
}

TEST(WindowedFrameSpectrumOpTest, CopyKeepsFlagAndVisitsIt) {
  auto node = make("[48]", "[16]", 16, 16, true);
  // The new signal gives (64 - 16) / 16 + 1 = 4 frames, and the 9 bins come before them because
  // the copy keeps the flag.
  auto copy = node->clone_on_inputs({input_of(core::element_type_f32, ps("[4,64]")),
                                     input_of(core::element_type_f32, ps("[16]")), scalar(16), scalar(16)});
  EXPECT_EQ(output_text(*copy), "[4,9,4,2]");
  EXPECT_TRUE(std::dynamic_pointer_cast<windowed_frame_spectrum_op>(copy)->transpose_frames());
  EXPECT_THROW(node->clone_on_inputs({input_of(core::element_type_f32, ps("[48]"))}), std::exception);
  recording_attribute_visitor visitor;
  // The visitor is loaded with a value under the flag's name, so the visit writes to the node and
  // does not just read it. The flag was true before, so reading false afterwards proves the write.
  visitor.store_any[windowed_frame_spectrum_flag_name] = core::make_any_value(false);
  EXPECT_TRUE(node->visit_attributes(visitor));
  EXPECT_EQ(visitor.others, std::vector<std::string>{windowed_frame_spectrum_flag_name});
  EXPECT_FALSE(node->transpose_frames());
}

}  // namespace
}  // namespace inferium::ops
