/*
 * Checks the nodes that turn 4:2:0 YUV frames into three-channel images, first for shape and type
 * rules and then for pixel values. A frame can arrive as one combined tensor, with the chroma rows
 * below the luma rows, or as separate planes, and copying a node onto a different number of inputs
 * switches between the two forms. The value tests make random frames, convert them with both
 * OpenCV and the node, and compare the results per channel. They then split the same bytes into
 * planes and run a copy of the node on those.
 */
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <random>

#include "inferium/ops/color/planar_yuv_to_color_op_1.hpp"
#include "inferium/ops/color/planar_yuv_to_color_op_2.hpp"
#include "inferium/ops/color/two_plane_yuv_to_color_op_1.hpp"
#include "inferium/ops/color/two_plane_yuv_to_color_op_2.hpp"
#include "tests/support/element_wise_test_support.hpp"

namespace inferium::ops {
namespace {

using namespace inferium::testing;
core::partial_shape ps(const char* t) { return core::partial_shape_from_text(t); }
// Images are u8 unless a test is about the element type.
graph::output_port image(const char* shape, core::element_type type = core::element_type_u8) {
  return input_of(type, ps(shape));
}
std::string text(const core::partial_shape& s) { return core::partial_shape_to_text(s); }

TEST(YuvToColorOpsTest, TwoPlaneShapeTable) {
  struct row {
    const char* luma;
    const char* chroma;    // nullptr: one combined input
    const char* expected;  // nullptr: check failure
  };
  // A combined height is the image height times 3/2, so it must divide by 3: 720 gives 480 and 723
  // gives 482, but 721 fails. A range is scaled at both ends, 480..960 to 320..640. With separate
  // planes the chroma is half the luma in both directions, so an odd luma height of 481 fits no
  // chroma height. Dimensions unknown in one plane are filled in from the other.
  const row rows[] = {
      {"[1,720,640,1]", nullptr, "[1,480,640,3]"},
      {"[1,721,640,1]", nullptr, nullptr},
      {"[1,723,640,1]", nullptr, "[1,482,640,3]"},
      {"[1,480..960,640,1]", nullptr, "[1,320..640,640,3]"},
      {"[1,720,641,1]", nullptr, nullptr},
      {"[1,720,640,3]", nullptr, nullptr},
      {"[720,640,1]", nullptr, nullptr},
      {"...", nullptr, "[?,?,?,3]"},
      {"[1,480,640,1]", "[1,240,320,2]", "[1,480,640,3]"},
      {"[1,480,640,1]", "[1,240,321,2]", nullptr},
      {"[1,480,640,1]", "[1,240,320,3]", nullptr},
      {"[1,481,640,1]", "[1,240..241,320,2]", nullptr},
      {"...", "[2,240,320,2]", "[2,480,640,3]"},
      {"[1,480,640,1]", "...", "[1,480,640,3]"},
  };
  for (const row& r : rows) {
    // Construction is put off into a lambda so that an exception is raised inside the check that
    // expects it.
    const auto build = [&]() -> graph::node_ptr {
      if (r.chroma == nullptr) return std::make_shared<two_plane_yuv_to_color_op_1>(image(r.luma));
      return std::make_shared<two_plane_yuv_to_color_op_2>(image(r.luma), image(r.chroma));
    };
    if (r.expected == nullptr) {
      EXPECT_THROW(build(), core::general_error) << r.luma << " " << (r.chroma ? r.chroma : "");
    } else {
      // The expected text is parsed and printed again, so both sides use the same spelling of a
      // shape.
      EXPECT_EQ(text(build()->output_partial_shape(0)), text(ps(r.expected))) << r.luma;
    }
  }
}

TEST(YuvToColorOpsTest, PlanarShapeTable) {
  struct row {
    const char* y;
    const char* u;  // nullptr: one combined input
    const char* v;
    const char* expected;
  };
  // Besides being half the luma, the two chroma planes must agree with each other, so widths of
  // 320 and 322 fail. Unknown chroma heights are accepted beside a luma height of 482, whose half
  // is 241. Each chroma plane has one channel here, so two are refused.
  const row rows[] = {
      {"[1,720,640,1]", nullptr, nullptr, "[1,480,640,3]"},
      {"[1,721,640,1]", nullptr, nullptr, nullptr},
      {"[1,480,640,1]", "[1,240,320,1]", "[1,240,320,1]", "[1,480,640,3]"},
      {"[1,480,640,1]", "[1,240,321,1]", "[1,240,321,1]", nullptr},
      {"[1,480,640,1]", "[1,240,320,1]", "[1,240,322,1]", nullptr},
      {"[1,481,640,1]", "[1,240,320,1]", "[1,240,320,1]", nullptr},
      {"[1,482,640,1]", "[1,?,320,1]", "[1,?,320,1]", "[1,482,640,3]"},
      {"[1,480,640]", "[1,240,320,1]", "[1,240,320,1]", nullptr},
      {"...", nullptr, nullptr, "[?,?,?,3]"},
      {"[1,480,640,1]", "[1,240,320,2]", "[1,240,320,2]", nullptr},
  };
  for (const row& r : rows) {
    const auto build = [&]() -> graph::node_ptr {
      if (r.u == nullptr) return std::make_shared<planar_yuv_to_color_op_1>(image(r.y));
      return std::make_shared<planar_yuv_to_color_op_2>(image(r.y), image(r.u), image(r.v));
    };
    if (r.expected == nullptr) {
      EXPECT_THROW(build(), core::general_error) << r.y;
    } else {
      EXPECT_EQ(text(build()->output_partial_shape(0)), text(ps(r.expected))) << r.y;
    }
  }
}

TEST(YuvToColorOpsTest, ElementTypes) {
  // A real type passes straight to the output, while i8 is refused.
  EXPECT_EQ(two_plane_yuv_to_color_op_1(image("[1,6,4,1]", core::element_type_f32)).output_element_type(0),
            core::element_type_f32);
  EXPECT_THROW(two_plane_yuv_to_color_op_1(image("[1,6,4,1]", core::element_type_i8)), core::general_error);
  // Planes of one image may not mix element types, even when each type would be accepted alone.
  EXPECT_THROW(two_plane_yuv_to_color_op_1(image("[1,4,4,1]"), image("[1,2,2,2]", core::element_type_f32)),
               core::general_error);
  // The dynamic luma type takes on the u8 of the chroma planes.
  EXPECT_EQ(planar_yuv_to_color_op_1(image("[1,4,4,1]", core::element_type_dynamic), image("[1,2,2,1]"),
                                     image("[1,2,2,1]"))
                .output_element_type(0),
            core::element_type_u8);
  EXPECT_THROW(planar_yuv_to_color_op_1(image("[1,4,4,1]"), image("[1,2,2,1]", core::element_type_f32),
                                        image("[1,2,2,1]")),
               core::general_error);
  // All three planes agree here, so the refusal comes from i8 itself.
  EXPECT_THROW(planar_yuv_to_color_op_1(image("[1,4,4,1]", core::element_type_i8),
                                        image("[1,2,2,1]", core::element_type_i8),
                                        image("[1,2,2,1]", core::element_type_i8)),
               core::general_error);
  // Shape errors come before type errors.
  try {
    // This input is wrong twice: 7 does not divide by 3, and i8 is not accepted. Finding the shape
    // in the message shows which check spoke first.
    two_plane_yuv_to_color_op_1(image("[1,7,4,1]", core::element_type_i8));
    // Reached only if the constructor did not throw.
    FAIL();
  } catch (const core::general_error& e) {
    EXPECT_NE(std::string(e.what()).find("[1,7,4,1]"), std::string::npos) << e.what();
  }
}

TEST(YuvToColorOpsTest, CopiesAndRecords) {
  const planar_yuv_to_color_op_2 three(image("[1,480,640,1]"), image("[1,240,320,1]"),
                                       image("[1,240,320,1]"));
  // A node built from three planes can be copied onto one combined input. The copy follows the
  // combined height rule, 720 to 480, but stays the same class, which the address of its type
  // record confirms.
  const graph::node_ptr one = three.clone_on_inputs({image("[1,720,640,1]")});
  EXPECT_EQ(one->input_count(), 1u);
  EXPECT_EQ(text(one->output_partial_shape(0)), "[1,480,640,3]");
  EXPECT_EQ(&one->node_type_info(), &planar_yuv_to_color_op_2::type_info());
  try {
    // Two inputs match neither the combined nor the three-plane form, so the copy is refused with
    // a message about copying.
    three.clone_on_inputs({image("[1,480,640,1]"), image("[1,240,320,1]")});
    FAIL();
  } catch (const core::general_error& e) {
    EXPECT_NE(std::string(e.what()).find("copied onto"), std::string::npos) << e.what();
  }
  // The change of form works in the other direction as well.
  const graph::node_ptr back =
      one->clone_on_inputs({image("[1,4,4,1]"), image("[1,2,2,1]"), image("[1,2,2,1]")});
  EXPECT_EQ(back->input_count(), 3u);
  // The format number tells the two classes apart once they have inputs, 0 here and 1 for the
  // other. A node made without arguments reports 0 even for the class that otherwise reports 1.
  EXPECT_EQ(three.color_format(), 0);
  EXPECT_EQ(planar_yuv_to_color_op_1(image("[1,6,4,1]")).color_format(), 1);
  EXPECT_EQ(planar_yuv_to_color_op_1().color_format(), 0);
  // The two records share a version, so the name is what keeps them distinct.
  EXPECT_STRNE(planar_yuv_to_color_op_1::type_info().name, planar_yuv_to_color_op_2::type_info().name);
  EXPECT_STREQ(planar_yuv_to_color_op_1::type_info().version, planar_yuv_to_color_op_2::type_info().version);
  // Parents are compared by address, so each base type must have a single record.
  EXPECT_EQ(planar_yuv_to_color_op_1::type_info().parent, &planar_yuv_to_color_op_base_type_info());
  EXPECT_EQ(two_plane_yuv_to_color_op_2::type_info().parent, &two_plane_yuv_to_color_op_base_type_info());
}

// Random 4:2:0 frames converted by OpenCV's cvtColor are the reference, within 1 per channel.
class YuvAgainstOpenCv : public ::testing::Test {
 protected:
  // One frame is 12 rows of 8 bytes: 64 of luma followed by 32 of chroma, 96 in all. Two frames
  // per batch let the tests see whether the second is read and written at the right offset.
  static constexpr int height = 8, width = 8, batch = 2;
  std::vector<std::uint8_t> frame(std::uint32_t seed) const {
    // The fixed seed yields the same frame on each run, so a failure can be repeated.
    std::mt19937 generator(seed);
    std::vector<std::uint8_t> f(static_cast<std::size_t>(height * 3 / 2 * width));
    for (std::uint8_t& v : f) v = static_cast<std::uint8_t>(generator() % 256);
    return f;
  }
  // The frame is taken by value because the matrix below needs writable memory and uses this
  // buffer without copying it. The buffer has to outlive the conversion, which it does as a
  // parameter.
  static std::vector<std::uint8_t> reference(std::vector<std::uint8_t> f, int code) {
    cv::Mat in(height * 3 / 2, width, CV_8UC1, f.data());
    cv::Mat out;
    cv::cvtColor(in, out, code);
    // The converted image is 8 by 8 with three channels, so 192 bytes are copied out before the
    // matrix releases them.
    return std::vector<std::uint8_t>(out.data, out.data + static_cast<std::size_t>(height * width * 3));
  }
  // Compares one frame of a batch, starting at element at. The loop runs over the expected frame,
  // so the rest of the batch is left to another call. A failed assertion leaves only this helper,
  // not the test that called it.
  template <typename T>
  static void expect_near(const std::vector<T>& got, const std::vector<std::uint8_t>& expected,
                          std::size_t at) {
    for (std::size_t i = 0; i < expected.size(); ++i) {
      ASSERT_NEAR(static_cast<double>(got[at + i]), static_cast<double>(expected[i]), 1.0) << "element " << i;
    }
  }
};

TEST_F(YuvAgainstOpenCv, TwoPlaneFrames) {
  // Different seeds give different frames, so a node that converted the first one twice would be
  // noticed.
  const std::vector<std::uint8_t> f0 = frame(1), f1 = frame(2);
  std::vector<std::uint8_t> both(f0);
  both.insert(both.end(), f1.begin(), f1.end());
  const core::static_shape combined{batch, height * 3 / 2, width, 1};
  for (const bool bgr : {false, true}) {
    // NV12 stores the luma rows and then U and V interleaved. The first class is compared with
    // OpenCV's BGR order and the second with its RGB order.
    const int code = bgr ? cv::COLOR_YUV2BGR_NV12 : cv::COLOR_YUV2RGB_NV12;
    const graph::node_ptr node =
        bgr ? graph::node_ptr(std::make_shared<two_plane_yuv_to_color_op_1>(image("[2,12,8,1]")))
            : graph::node_ptr(std::make_shared<two_plane_yuv_to_color_op_2>(image("[2,12,8,1]")));
    bool ok = false;
    const core::tensor_handle out =
        evaluate(*node, core::element_type_u8, {tensor_of(core::element_type_u8, combined, both)}, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(core::tensor_handle_shape(out), (core::static_shape{2, 8, 8, 3}));
    const std::vector<std::uint8_t> got = values_of<std::uint8_t>(out);
    expect_near(got, reference(f0, code), 0);
    // The second image starts after the 192 elements of the first.
    expect_near(got, reference(f1, code), height * width * 3);
    // The same frames as separate luma and interleaved chroma planes, in 32-bit floats.
    std::vector<float> luma, chroma;
    for (const std::vector<std::uint8_t>* f : {&f0, &f1}) {
      // The first 64 bytes of each frame are luma and the other 32 are U and V pairs. Appending
      // frame by frame gives tensors of [2,8,8,1] and [2,4,4,2].
      luma.insert(luma.end(), f->begin(), f->begin() + height * width);
      chroma.insert(chroma.end(), f->begin() + height * width, f->end());
    }
    // The copy changes both the number of inputs and the element type, but keeps the channel order
    // of the original.
    const graph::node_ptr split = node->clone_on_inputs(
        {image("[2,8,8,1]", core::element_type_f32), image("[2,4,4,2]", core::element_type_f32)});
    const core::tensor_handle fout = evaluate(*split, core::element_type_f32,
                                              {tensor_of(core::element_type_f32, {2, 8, 8, 1}, luma),
                                               tensor_of(core::element_type_f32, {2, 4, 4, 2}, chroma)},
                                              &ok);
    ASSERT_TRUE(ok);
    const std::vector<float> fgot = values_of<float>(fout);
    // The float results are held against the same 8-bit reference, so they must stay on the scale
    // of 0 to 255.
    expect_near(fgot, reference(f0, code), 0);
    expect_near(fgot, reference(f1, code), height * width * 3);
  }
}

TEST_F(YuvAgainstOpenCv, PlanarFrames) {
  const std::vector<std::uint8_t> f0 = frame(3), f1 = frame(4);
  std::vector<std::uint8_t> both(f0);
  both.insert(both.end(), f1.begin(), f1.end());
  for (const bool bgr : {false, true}) {
    // I420 stores the whole U plane after the luma and then the whole V plane, with no
    // interleaving.
    const int code = bgr ? cv::COLOR_YUV2BGR_I420 : cv::COLOR_YUV2RGB_I420;
    const graph::node_ptr node =
        bgr ? graph::node_ptr(std::make_shared<planar_yuv_to_color_op_1>(image("[2,12,8,1]")))
            : graph::node_ptr(std::make_shared<planar_yuv_to_color_op_2>(image("[2,12,8,1]")));
    bool ok = false;
    const core::tensor_handle out =
        evaluate(*node, core::element_type_u8, {tensor_of(core::element_type_u8, {2, 12, 8, 1}, both)}, &ok);
    ASSERT_TRUE(ok);
    const std::vector<std::uint8_t> got = values_of<std::uint8_t>(out);
    expect_near(got, reference(f0, code), 0);
    expect_near(got, reference(f1, code), height * width * 3);
    std::vector<std::uint8_t> y, u, v;
    // Each chroma plane has 16 bytes, so U takes bytes 64 to 79 of a frame and V bytes 80 to 95.
    // Swapping the two would still give valid shapes but wrong colours.
    const int quarter = height * width / 4;
    for (const std::vector<std::uint8_t>* f : {&f0, &f1}) {
      y.insert(y.end(), f->begin(), f->begin() + height * width);
      u.insert(u.end(), f->begin() + height * width, f->begin() + height * width + quarter);
      v.insert(v.end(), f->begin() + height * width + quarter, f->end());
    }
    const graph::node_ptr split =
        node->clone_on_inputs({image("[2,8,8,1]"), image("[2,4,4,1]"), image("[2,4,4,1]")});
    const core::tensor_handle sout = evaluate(
        *split, core::element_type_u8,
        {tensor_of(core::element_type_u8, {2, 8, 8, 1}, y), tensor_of(core::element_type_u8, {2, 4, 4, 1}, u),
         tensor_of(core::element_type_u8, {2, 4, 4, 1}, v)},
        &ok);
    ASSERT_TRUE(ok);
    // Both forms hold the same samples in the same type, so the results must be identical, with no
    // tolerance.
    EXPECT_EQ(values_of<std::uint8_t>(sout), got);
  }
}

TEST_F(YuvAgainstOpenCv, OtherTypesAreNotEvaluated) {
  const planar_yuv_to_color_op_1 node(image("[1,6,4,1]", core::element_type_f64));
  // Starts as true, so the false checked below has to come from the evaluation.
  bool ok = true;
  // The f64 node can be built, and the 24 values fill its 6 by 4 shape, so the element type is
  // what stops the evaluation.
  evaluate(node, core::element_type_f64,
           {tensor_of<double>(core::element_type_f64, {1, 6, 4, 1}, std::vector<double>(24))}, &ok);
  EXPECT_FALSE(ok);
  // A tensor whose height has no 2/3 fails the shape rule during evaluation, too.
  EXPECT_THROW(
      evaluate(node, core::element_type_u8,
               {tensor_of<std::uint8_t>(core::element_type_u8, {1, 7, 4, 1}, std::vector<std::uint8_t>(28))}),
      core::general_error);
}

}  // namespace
}  // namespace inferium::ops
