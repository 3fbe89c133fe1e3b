/*
 * Checks the tensor helpers: scanning for the first run of positive numbers, cutting views out of
 * a tensor, gathering rows by index and a text prefix test. Views share the memory of their source
 * and keep it alive, while gather_rows() copies into an output the caller allocates. Refused input
 * is checked through a piece of the error message, so a changed wording in the helpers shows up
 * here.
 */
#include <gtest/gtest.h>

#include "inferium/plugin/program_build/tensor_utilities.hpp"
#include "program_build_test_support.hpp"

namespace inferium::plugin {
namespace {

using testing::host_tensor;
using testing::tensor_values;
using run = std::pair<std::uint64_t, std::uint64_t>;

TEST(FirstPositiveRun, Cases) {
  struct scan_case {
    std::vector<std::int64_t> values;
    run expected;
  };
  // The result is a half-open index range. In {0, 0, 3, 5, 0, 7} the run 3, 5 covers indices 2 and
  // 3, giving (2, 4), and the later 7 plays no part. Without a positive value the result is (0,
  // 0).
  const std::vector<scan_case> cases = {
      {{0, 0, 3, 5, 0, 7}, {2, 4}}, {{1, 2}, {0, 2}}, {{0, -1}, {0, 0}}, {{}, {0, 0}}, {{-3, 4}, {1, 2}}};
  for (const auto& c : cases) {
    EXPECT_EQ(first_positive_run(host_tensor(core::element_type_i64, {c.values.size()}, c.values)),
              c.expected);
    std::vector<std::int32_t> narrow(c.values.begin(), c.values.end());
    EXPECT_EQ(first_positive_run(host_tensor(core::element_type_i32, {1, narrow.size()}, narrow)),
              c.expected);
  }
  EXPECT_GENERAL_ERROR(first_positive_run(host_tensor(core::element_type_f32, {2})), "f32");
  // A stride of 8 bytes over 4-byte elements takes every second one, so the two elements fit in
  // the four integers but leave gaps.
  std::vector<std::int32_t> memory(4);
  EXPECT_GENERAL_ERROR(
      first_positive_run(core::tensor_handle_wrap_memory(core::element_type_i32, {2}, memory.data(), {8})),
      "not dense");
}

TEST(TensorViews, SliceSharesMemory) {
  std::vector<float> values(24);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i);
  auto t = host_tensor(core::element_type_f32, {4, 6}, values);
  auto view = tensor_slice_view(t, 0, 1, 2);
  EXPECT_EQ(core::tensor_handle_shape(view), (core::static_shape{2, 6}));
  // Row 1 starts one row of 6 floats into the source, and an equal address proves nothing was
  // copied.
  EXPECT_EQ(core::tensor_handle_data(view), static_cast<float*>(core::tensor_handle_data(t)) + 6);
  auto column = tensor_slice_view(t, 1, 2, 3);
  EXPECT_EQ(core::tensor_handle_shape(column), (core::static_shape{4, 3}));
  // Each row uses 3 of 6 floats, so the view has gaps and is copied into a dense tensor before its
  // values are compared.
  EXPECT_FALSE(core::tensor_handle_is_dense(column));
  auto dense = host_tensor(core::element_type_f32, {4, 3});
  core::tensor_handle_copy_into(column, dense);
  const auto got = tensor_values<float>(dense);
  for (std::uint64_t r = 0; r < 4; ++r) {
    for (std::uint64_t c = 0; c < 3; ++c) EXPECT_EQ(got[r * 3 + c], static_cast<float>(r * 6 + c + 2));
  }
}

TEST(TensorViews, ViewKeepsTheTensorAlive) {
  core::tensor_handle view;
  {
    auto t = host_tensor(core::element_type_i32, {3}, std::vector<std::int32_t>{4, 5, 6});
    // t goes out of scope right after this, so the view alone has to hold the storage.
    view = tensor_slice_view(t, 0, 1, 2);
  }
  EXPECT_EQ(tensor_values<std::int32_t>(view), (std::vector<std::int32_t>{5, 6}));
}

TEST(TensorViews, BadRegionsAreRefused) {
  auto t = host_tensor(core::element_type_f32, {4, 6});
  EXPECT_GENERAL_ERROR(tensor_region_view(t, {0}, {1, 1}), "differ in length");
  EXPECT_GENERAL_ERROR(tensor_region_view(t, {0}, {1}), "rank");
  // Offset 3 plus extent 2 ends at 5, past the 4 rows; in the next call extent 7 is past the 6
  // columns.
  EXPECT_GENERAL_ERROR(tensor_region_view(t, {3, 0}, {2, 6}), "outside dimension 0");
  EXPECT_GENERAL_ERROR(tensor_region_view(t, {0, 0}, {4, 7}), "outside dimension 1");
  EXPECT_GENERAL_ERROR(tensor_region_view(host_tensor(core::element_type_u4, {4}), {0}, {2}), "4-bit");
  EXPECT_GENERAL_ERROR(tensor_slice_view(t, 2, 0, 1), "axis");
  EXPECT_GENERAL_ERROR(tensor_slice_view(t, 0, 3, 2), "outside");
  // An empty slice may start at the very end: 4 + 0 does not pass 4.
  EXPECT_EQ(core::tensor_handle_shape(tensor_slice_view(t, 0, 4, 0)), (core::static_shape{0, 6}));
}

TEST(GatherRows, CopiesSelectedRowsInOrder) {
  auto table = host_tensor(core::element_type_f32, {3, 4},
                           std::vector<float>{0, 1, 2, 3, 10, 11, 12, 13, 20, 21, 22, 23});
  auto ids = host_tensor(core::element_type_i64, {1, 2}, std::vector<std::int64_t>{2, 0});
  auto out = host_tensor(core::element_type_f32, {1, 2, 4});
  gather_rows(table, ids, out);
  EXPECT_EQ(tensor_values<float>(out), (std::vector<float>{20, 21, 22, 23, 0, 1, 2, 3}));
}

TEST(GatherRows, BadArgumentsAreRefusedBeforeAnyCopy) {
  auto table = host_tensor(core::element_type_f16, {3, 2});
  // The 7s are a marker stored as raw 16-bit patterns. Index 0 in {0, 3} is valid, so a check made
  // while copying would already have overwritten the first row.
  auto out = host_tensor(core::element_type_f16, {1, 2, 2}, std::vector<std::uint16_t>{7, 7, 7, 7});
  auto ids = [](std::vector<std::int64_t> v) {
    return host_tensor(core::element_type_i64, {1, v.size()}, v);
  };
  EXPECT_GENERAL_ERROR(gather_rows(table, ids({0, 3}), out), "row index 3 outside");
  EXPECT_GENERAL_ERROR(gather_rows(table, ids({-1}), out), "row index -1 outside");
  EXPECT_GENERAL_ERROR(gather_rows(table, ids({0, 1, 2}), out), "fewer than 3 rows");
  EXPECT_EQ(tensor_values<std::uint16_t>(out), (std::vector<std::uint16_t>{7, 7, 7, 7}));
  EXPECT_GENERAL_ERROR(gather_rows(table, host_tensor(core::element_type_i32, {1, 1}), out), "i64");
  EXPECT_GENERAL_ERROR(gather_rows(host_tensor(core::element_type_i32, {3, 2}), ids({0}), out), "f16 or f32");
  EXPECT_GENERAL_ERROR(gather_rows(table, ids({0}), host_tensor(core::element_type_f32, {1, 1, 2})),
                       "element type");
  EXPECT_GENERAL_ERROR(gather_rows(table, host_tensor(core::element_type_i64, {2}), out), "2-D");
  EXPECT_GENERAL_ERROR(gather_rows(table, host_tensor(core::element_type_i64, {2, 1}), out), "extent 1");
  EXPECT_GENERAL_ERROR(gather_rows(host_tensor(core::element_type_f16, {6}), ids({0}), out),
                       "table must be 2-D");
  EXPECT_GENERAL_ERROR(gather_rows(table, ids({0}), host_tensor(core::element_type_f16, {2, 2})), "3-D");
  EXPECT_GENERAL_ERROR(gather_rows(table, ids({0}), host_tensor(core::element_type_f16, {1, 1, 3})),
                       "row length");
}

TEST(TextStartsWith, Cases) {
  // A prefix may equal the whole text or be empty, but not be longer than it.
  EXPECT_TRUE(text_starts_with("layer_7", "layer_7"));
  EXPECT_TRUE(text_starts_with("layer_7", "lay"));
  EXPECT_TRUE(text_starts_with("abc", ""));
  EXPECT_FALSE(text_starts_with("lay", "layer"));
  EXPECT_FALSE(text_starts_with("layer", "lbyer"));
}

}  // namespace
}  // namespace inferium::plugin
