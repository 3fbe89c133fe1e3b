// Modules, kernels, launches, images and samplers of the host Level Zero runtime, run on its GPU
// device.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/level_zero/host_gpu_fixture.hpp"

namespace inferium::level_zero {
namespace {

// Drives the kernel, image, sampler and immediate-list entry points of the host runtime, checking
// returned codes and the bytes that commands leave in ordinary vectors. A typical test creates a
// kernel or image, binds arguments, appends commands to list_, runs them with execute() and reads
// the result straight from host memory. The tests share the inherited context_, gpu_, queue_,
// list_, module_ and kernel_ handles. A list that has been executed is reset before it is recorded
// again. Refusals are expected from the call that receives the bad input, not from a later
// execution.
class host_kernels : public host_gpu_test {
 protected:
  void make_fill_kernel() { make_kernel("fill_plane_f32"); }

  // Binds all four arguments by index, the plane first and the three 4-byte values after it. A
  // failed ASSERT returns from this helper only, so the calling test carries on after it.
  void set_fill_arguments(float* plane, uint32_t width, uint32_t height, float value) {
    // The argument's value is the pointer itself, so the address of the pointer variable is passed
    // together with the pointer's size.
    ASSERT_EQ(zeKernelSetArgumentValue(kernel_, 0, sizeof plane, &plane), ZE_RESULT_SUCCESS);
    ASSERT_EQ(zeKernelSetArgumentValue(kernel_, 1, 4, &width), ZE_RESULT_SUCCESS);
    ASSERT_EQ(zeKernelSetArgumentValue(kernel_, 2, 4, &height), ZE_RESULT_SUCCESS);
    ASSERT_EQ(zeKernelSetArgumentValue(kernel_, 3, 4, &value), ZE_RESULT_SUCCESS);
  }
};

TEST_F(host_kernels, module_lists_the_kernels_its_program_names) {
  ASSERT_EQ(create_module(program_naming({"fill_plane_f32"}, 100000), &module_), ZE_RESULT_SUCCESS);
  uint32_t count = 0;
  // With a count of 0 and no array the call only reports how many names there are. The second call
  // passes that count back and has the names filled in.
  ASSERT_EQ(zeModuleGetKernelNames(module_, &count, nullptr), ZE_RESULT_SUCCESS);
  ASSERT_EQ(count, 1u);
  // These are borrowed strings: the test neither allocates nor frees them.
  const char* names[1] = {};
  ASSERT_EQ(zeModuleGetKernelNames(module_, &count, names), ZE_RESULT_SUCCESS);
  EXPECT_STREQ(names[0], "fill_plane_f32");
  ze_kernel_desc_t desc{ZE_STRUCTURE_TYPE_KERNEL_DESC, nullptr, 0, "fill_plane_f32"};
  ASSERT_EQ(zeKernelCreate(module_, &desc, &kernel_), ZE_RESULT_SUCCESS);
  // Kernels go before their module.
  EXPECT_EQ(zeModuleDestroy(module_), ZE_RESULT_ERROR_HANDLE_OBJECT_IN_USE);
  uint32_t tile_width = 0, tile_height = 0;
  ASSERT_EQ(zeHostKernelGetTileSize(kernel_, &tile_width, &tile_height), ZE_RESULT_SUCCESS);
  // The coverage test below multiplies its group counts by this 8, so a different tile size has to
  // be carried over to it.
  EXPECT_EQ(tile_width, 8u);
  EXPECT_EQ(tile_height, 8u);
}

TEST_F(host_kernels, programs_that_cannot_be_built_are_refused_with_published_codes) {
  // log_holds is searched for inside the build log, so it needs to be just a fragment of the
  // message, not the whole text.
  struct refused_case {
    const char* what;
    std::string image;
    ze_module_format_t format;
    ze_result_t expected;
    const char* log_holds;
  };
  // Text that breaks the program format (a foreign header, no end line, a line of unknown kind) is
  // an invalid binary. Well-formed text that names an unknown kernel, or comes as SPIR-V, is a
  // build failure. The first case puts the unknown name beside a known one: a single bad name
  // refuses the whole module, and the log has to say which.
  const refused_case cases[] = {
      {"unknown kernel", program_naming({"fill_plane_f32", "no_such_kernel"}), ZE_MODULE_FORMAT_NATIVE,
       ZE_RESULT_ERROR_MODULE_BUILD_FAILURE, "no_such_kernel"},
      {"foreign header",
       std::string("\x7f"
                   "ELF\x02\x01\x01",
                   7) +
           std::string(64, '\0'),
       ZE_MODULE_FORMAT_NATIVE, ZE_RESULT_ERROR_INVALID_NATIVE_BINARY, "header"},
      {"header without end", std::string(host_program_magic) + "kernel fill_plane_f32\n",
       ZE_MODULE_FORMAT_NATIVE, ZE_RESULT_ERROR_INVALID_NATIVE_BINARY, "end"},
      {"stray line", std::string(host_program_magic) + "colour red\nend\n", ZE_MODULE_FORMAT_NATIVE,
       ZE_RESULT_ERROR_INVALID_NATIVE_BINARY, "neither"},
      {"intermediate language", program_naming({"fill_plane_f32"}), ZE_MODULE_FORMAT_IL_SPIRV,
       ZE_RESULT_ERROR_MODULE_BUILD_FAILURE, "native"},
      {"unknown format", program_naming({"fill_plane_f32"}), static_cast<ze_module_format_t>(7),
       ZE_RESULT_ERROR_INVALID_ENUMERATION, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts as null so that the check after the call shows a refused creation hands out no
    // module.
    ze_module_handle_t module = nullptr;
    std::string log;
    EXPECT_EQ(create_module(c.image, &module, &log, c.format), c.expected);
    EXPECT_EQ(module, nullptr);
    EXPECT_NE(log.find(c.log_holds), std::string::npos) << log;
  }
  // The input pointer is not null, which leaves the size of 0 as the reason for the refusal.
  ze_module_desc_t empty{ZE_STRUCTURE_TYPE_MODULE_DESC,
                         nullptr,
                         ZE_MODULE_FORMAT_NATIVE,
                         0,
                         reinterpret_cast<const uint8_t*>(""),
                         nullptr,
                         nullptr};
  ze_module_handle_t module = nullptr;
  EXPECT_EQ(zeModuleCreate(context_, gpu_, &empty, &module, nullptr), ZE_RESULT_ERROR_INVALID_SIZE);
  // The description still has size 0, yet the null device is what gets reported: handles are
  // checked ahead of the description's contents.
  EXPECT_EQ(zeModuleCreate(context_, nullptr, &empty, &module, nullptr), ZE_RESULT_ERROR_INVALID_NULL_HANDLE);
}

TEST_F(host_kernels, kernel_names_and_arguments_are_checked) {
  make_fill_kernel();
  ze_kernel_handle_t other = nullptr;
  // A prefix of an existing name, which shows that kernels are looked up by their whole name.
  ze_kernel_desc_t unknown{ZE_STRUCTURE_TYPE_KERNEL_DESC, nullptr, 0, "fill_plane"};
  EXPECT_EQ(zeKernelCreate(module_, &unknown, &other), ZE_RESULT_ERROR_INVALID_KERNEL_NAME);
  EXPECT_EQ(other, nullptr);

  struct argument_case {
    uint32_t index;
    size_t size;
    ze_result_t expected;
  };
  // Argument 0 is an 8-byte pointer, arguments 1 to 3 take 4 bytes, and index 4 is one past the
  // last. The two accepted rows leave 0 and 3 set and 1 and 2 unset, which the launch after the
  // loop relies on.
  const argument_case cases[] = {
      {0, 8, ZE_RESULT_SUCCESS},
      {0, 4, ZE_RESULT_ERROR_INVALID_KERNEL_ARGUMENT_SIZE},
      {1, 8, ZE_RESULT_ERROR_INVALID_KERNEL_ARGUMENT_SIZE},
      {3, 4, ZE_RESULT_SUCCESS},
      {4, 4, ZE_RESULT_ERROR_INVALID_KERNEL_ARGUMENT_INDEX},
  };
  // Eight bytes wide, so that the largest size in the table reads inside it. For argument 0 it
  // stands for a null plane, which setting the argument accepts.
  const uint64_t value = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(zeKernelSetArgumentValue(kernel_, c.index, c.size, &value), c.expected)
        << c.index << "/" << c.size;
  }
  // Arguments 1 and 2 have no value yet: the launch is refused.
  const ze_group_count_t groups{1, 1, 1};
  EXPECT_EQ(zeCommandListAppendLaunchKernel(list_, kernel_, &groups, nullptr, 0, nullptr),
            ZE_RESULT_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(zeCommandListAppendLaunchKernel(list_, nullptr, &groups, nullptr, 0, nullptr),
            ZE_RESULT_ERROR_INVALID_NULL_HANDLE);
  // Arguments 1 and 2 are still unset here, but the null group counts are reported first.
  EXPECT_EQ(zeCommandListAppendLaunchKernel(list_, kernel_, nullptr, nullptr, 0, nullptr),
            ZE_RESULT_ERROR_INVALID_NULL_POINTER);
  // The group size is not the tile size: the tile is 8 x 8, yet a group of 2 x 1 x 1 is refused.
  EXPECT_EQ(zeKernelSetGroupSize(kernel_, 2, 1, 1), ZE_RESULT_ERROR_INVALID_GROUP_SIZE_DIMENSION);
  EXPECT_EQ(zeKernelSetArgumentValue(nullptr, 0, 8, &value), ZE_RESULT_ERROR_INVALID_NULL_HANDLE);
}

TEST_F(host_kernels, a_launch_runs_one_call_per_work_group_over_the_group_counts) {
  make_fill_kernel();
  struct coverage_case {
    uint32_t width, height;
    ze_group_count_t groups;
  };
  // Tiles are 8 x 8: the counts cover the plane, part of it, or more than it (clipped).
  const coverage_case cases[] = {
      {16, 16, {2, 2, 1}}, {17, 9, {3, 2, 1}}, {40, 24, {2, 1, 1}},
      {5, 3, {4, 4, 1}},   {64, 8, {0, 1, 1}}, {24, 24, {3, 3, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    // The -1 marks pixels that no tile has written, as distinct from the fill value 2.5.
    std::vector<float> plane(size_t{c.width} * c.height, -1.0f);
    // Drops the launch of the previous case. Left in the list, it would run again and write
    // through a pointer to a vector that has since been destroyed.
    ASSERT_EQ(zeCommandListReset(list_), ZE_RESULT_SUCCESS);
    set_fill_arguments(plane.data(), c.width, c.height, 2.5f);
    ASSERT_EQ(zeCommandListAppendLaunchKernel(list_, kernel_, &c.groups, nullptr, 0, nullptr),
              ZE_RESULT_SUCCESS);
    ASSERT_EQ(execute(), ZE_RESULT_SUCCESS);
    // Each group covers 8 columns or rows, clipped to the plane. For 17 x 9 with counts 3 and 2,
    // min(17, 24) and min(9, 16) give the whole plane; for 40 x 24 with 2 and 1, only the top left
    // 16 x 8 is filled. A count of 0 in X covers nothing, and a Z count of 2 adds no area.
    const uint32_t covered_x = c.groups.groupCountZ == 0 ? 0 : std::min(c.width, c.groups.groupCountX * 8);
    const uint32_t covered_y = std::min(c.height, c.groups.groupCountY * 8);
    for (uint32_t y = 0; y < c.height; ++y) {
      for (uint32_t x = 0; x < c.width; ++x) {
        const float expected = x < covered_x && y < covered_y ? 2.5f : -1.0f;
        ASSERT_EQ(plane[y * c.width + x], expected) << x << "," << y;
      }
    }
  }
}

TEST_F(host_kernels, a_launch_keeps_the_arguments_of_its_recording) {
  make_fill_kernel();
  std::vector<float> first(64, 0.0f), second(64, 0.0f);
  set_fill_arguments(first.data(), 8, 8, 1.0f);
  const ze_group_count_t groups{1, 1, 1};
  ASSERT_EQ(zeCommandListAppendLaunchKernel(list_, kernel_, &groups, nullptr, 0, nullptr), ZE_RESULT_SUCCESS);
  ASSERT_EQ(zeCommandListAppendBarrier(list_, nullptr, 0, nullptr), ZE_RESULT_SUCCESS);
  // Rebinds the same kernel object before anything has run, since both launches wait for
  // execute(). If a launch read its arguments when it ran, both would fill the second plane and
  // the first would stay 0.
  set_fill_arguments(second.data(), 8, 8, 3.0f);
  ASSERT_EQ(zeCommandListAppendLaunchKernel(list_, kernel_, &groups, nullptr, 0, nullptr), ZE_RESULT_SUCCESS);
  ASSERT_EQ(execute(), ZE_RESULT_SUCCESS);
  // The last pixel of the 8 x 8 plane, which the single group's one tile reaches exactly.
  EXPECT_EQ(first[63], 1.0f);
  EXPECT_EQ(second[0], 3.0f);
}

TEST_F(host_kernels, images_are_typed_two_dimensional_buffers) {
  ze_image_desc_t desc{};
  desc.stype = ZE_STRUCTURE_TYPE_IMAGE_DESC;
  desc.type = ZE_IMAGE_TYPE_2D;
  desc.format.layout = ZE_IMAGE_FORMAT_LAYOUT_32;
  desc.format.type = ZE_IMAGE_FORMAT_TYPE_FLOAT;
  desc.width = 6;
  desc.height = 4;
  ze_image_handle_t image = nullptr;
  ASSERT_EQ(zeImageCreate(context_, gpu_, &desc, &image), ZE_RESULT_SUCCESS);
  std::vector<float> source(24), back(24, -1.0f);
  // Each value is its own position, row * 6 + column, so a wrong row or column shows up in the
  // number read back.
  for (int i = 0; i < 24; ++i) source[i] = static_cast<float>(i);
  // A null region stands for the whole image.
  ASSERT_EQ(zeCommandListAppendImageCopyFromMemory(list_, image, source.data(), nullptr, nullptr, 0, nullptr),
            ZE_RESULT_SUCCESS);
  // Keeps the read below from starting before the upload above has finished.
  ASSERT_EQ(zeCommandListAppendBarrier(list_, nullptr, 0, nullptr), ZE_RESULT_SUCCESS);
  // A region: columns 2..4 of rows 1..2, read back packed.
  const ze_image_region_t region{2, 1, 0, 3, 2, 1};
  ASSERT_EQ(zeCommandListAppendImageCopyToMemory(list_, back.data(), image, &region, nullptr, 0, nullptr),
            ZE_RESULT_SUCCESS);
  ASSERT_EQ(execute(), ZE_RESULT_SUCCESS);
  // Row 1 starts at 6, so its columns 2 to 4 hold 8, 9, 10; row 2 starts at 12 and gives 14, 15,
  // 16. The rows follow each other without the image's own row stride between them.
  const float expected[6] = {8, 9, 10, 14, 15, 16};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(back[i], expected[i]) << i;
  // The region holds six values, so the seventh float must keep its initial -1.
  EXPECT_EQ(back[6], -1.0f);

  ASSERT_EQ(zeCommandListReset(list_), ZE_RESULT_SUCCESS);
  // Starts at column 4 and is 3 wide, so it ends at 7 in an image of 6 columns. The append itself
  // refuses it, before any execution.
  const ze_image_region_t outside{4, 0, 0, 3, 1, 1};
  EXPECT_EQ(
      zeCommandListAppendImageCopyFromMemory(list_, image, source.data(), &outside, nullptr, 0, nullptr),
      ZE_RESULT_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(
      zeCommandListAppendImageCopyFromMemory(list_, nullptr, source.data(), nullptr, nullptr, 0, nullptr),
      ZE_RESULT_ERROR_INVALID_NULL_HANDLE);
  EXPECT_EQ(zeCommandListAppendImageCopyFromMemory(list_, image, nullptr, nullptr, nullptr, 0, nullptr),
            ZE_RESULT_ERROR_INVALID_NULL_POINTER);
  EXPECT_EQ(zeImageDestroy(image), ZE_RESULT_SUCCESS);
}

// An NV12 image of 4 x 2 pixels: two luma rows and one chroma row of four bytes each.
ze_image_desc_t nv12_desc(std::uint32_t width, std::uint32_t height) {
  // Zeroing leaves pNext null, no flags set and a format type of 0, which is
  // ZE_IMAGE_FORMAT_TYPE_UINT. The view descriptions below start as copies of this one.
  ze_image_desc_t desc{};
  desc.stype = ZE_STRUCTURE_TYPE_IMAGE_DESC;
  desc.type = ZE_IMAGE_TYPE_2D;
  desc.format.layout = ZE_IMAGE_FORMAT_LAYOUT_NV12;
  desc.width = width;
  desc.height = height;
  return desc;
}

TEST_F(host_kernels, two_plane_images_hold_their_chroma_rows_and_views_reach_each_plane) {
  ze_image_desc_t desc = nv12_desc(4, 2);
  ze_image_handle_t image = nullptr;
  ASSERT_EQ(zeImageCreate(context_, gpu_, &desc, &image), ZE_RESULT_SUCCESS);
  // 4 x 2 luma bytes and one chroma row of 4 make 12. Counting from 10 puts 10 to 17 in the luma
  // plane and 18 to 21 in the chroma plane, so the bytes tell which plane a view reads.
  std::vector<std::uint8_t> source(12);
  for (int i = 0; i < 12; ++i) source[i] = static_cast<std::uint8_t>(10 + i);
  // A whole copy covers both planes; a region of a two-plane image is not supported.
  ASSERT_EQ(zeCommandListAppendImageCopyFromMemory(list_, image, source.data(), nullptr, nullptr, 0, nullptr),
            ZE_RESULT_SUCCESS);
  const ze_image_region_t region{0, 0, 0, 2, 1, 1};
  // The refused append leaves the whole copy recorded before it in place, and execute() still runs
  // that one.
  EXPECT_EQ(zeCommandListAppendImageCopyFromMemory(list_, image, source.data(), &region, nullptr, 0, nullptr),
            ZE_RESULT_ERROR_UNSUPPORTED_FEATURE);
  ASSERT_EQ(execute(), ZE_RESULT_SUCCESS);

  struct view_case {
    const char* what;
    std::uint32_t plane;
    ze_image_format_layout_t layout;
    std::uint32_t width, height;
    ze_result_t expected;
    // What a whole copy of the view must return; left empty for views that are refused.
    std::vector<std::uint8_t> bytes;
  };
  // A view has to fit its plane in bytes and rows. Two chroma pairs of 2 bytes fill the 4-byte
  // chroma row, but four 2-byte pixels need 8 bytes where a luma row has 4. Chroma has one row
  // here, so a height of 2 is too tall, and the planes are numbered 0 and 1.
  const view_case cases[] = {
      {"luma", 0, ZE_IMAGE_FORMAT_LAYOUT_8, 4, 2, ZE_RESULT_SUCCESS, {10, 11, 12, 13, 14, 15, 16, 17}},
      {"chroma pairs", 1, ZE_IMAGE_FORMAT_LAYOUT_8_8, 2, 1, ZE_RESULT_SUCCESS, {18, 19, 20, 21}},
      {"chroma taller than its plane", 1, ZE_IMAGE_FORMAT_LAYOUT_8_8, 2, 2, ZE_RESULT_ERROR_INVALID_SIZE, {}},
      {"luma wider than its rows", 0, ZE_IMAGE_FORMAT_LAYOUT_8_8, 4, 2, ZE_RESULT_ERROR_INVALID_SIZE, {}},
      {"plane 2", 2, ZE_IMAGE_FORMAT_LAYOUT_8, 4, 2, ZE_RESULT_ERROR_INVALID_ARGUMENT, {}},
  };
  std::vector<ze_image_handle_t> views;
  for (const view_case& c : cases) {
    SCOPED_TRACE(c.what);
    // Picks the plane through the description's pNext chain, so it has to stay alive until the
    // view has been created.
    ze_image_view_planar_exp_desc_t planar{ZE_STRUCTURE_TYPE_IMAGE_VIEW_PLANAR_EXP_DESC, nullptr, c.plane};
    ze_image_desc_t view_desc = desc;
    view_desc.pNext = &planar;
    view_desc.format.layout = c.layout;
    view_desc.width = c.width;
    view_desc.height = c.height;
    ze_image_handle_t view = nullptr;
    ASSERT_EQ(zeImageViewCreateExp(context_, gpu_, &view_desc, image, &view), c.expected);
    // A refused case has no view to read or to destroy later.
    if (c.expected != ZE_RESULT_SUCCESS) continue;
    views.push_back(view);
    std::vector<std::uint8_t> back(c.bytes.size(), 0);
    ASSERT_EQ(zeCommandListReset(list_), ZE_RESULT_SUCCESS);
    ASSERT_EQ(zeCommandListAppendImageCopyToMemory(list_, back.data(), view, nullptr, nullptr, 0, nullptr),
              ZE_RESULT_SUCCESS);
    ASSERT_EQ(execute(), ZE_RESULT_SUCCESS);
    EXPECT_EQ(back, c.bytes);
  }
  // Only the two accepted cases add a view, which makes views[0] the luma view used below.
  ASSERT_EQ(views.size(), 2u);
  // The views are disabled with their image: copies refuse them, and destroying them still works.
  EXPECT_EQ(zeImageDestroy(image), ZE_RESULT_SUCCESS);
  ASSERT_EQ(zeCommandListReset(list_), ZE_RESULT_SUCCESS);
  // Sized for the 4 x 2 bytes of the luma view, so that the buffer is no reason for the refusal.
  std::vector<std::uint8_t> back(8);
  EXPECT_EQ(zeCommandListAppendImageCopyToMemory(list_, back.data(), views[0], nullptr, nullptr, 0, nullptr),
            ZE_RESULT_ERROR_INVALID_ARGUMENT);
  for (ze_image_handle_t view : views) EXPECT_EQ(zeImageDestroy(view), ZE_RESULT_SUCCESS);
}

TEST_F(host_kernels, immediate_lists_run_each_command_as_it_is_appended) {
  ze_command_queue_desc_t queue_desc{
      ZE_STRUCTURE_TYPE_COMMAND_QUEUE_DESC, nullptr, 0, 0, 0, ZE_COMMAND_QUEUE_MODE_SYNCHRONOUS,
      ZE_COMMAND_QUEUE_PRIORITY_NORMAL};
  ze_command_list_handle_t immediate = nullptr;
  ASSERT_EQ(zeCommandListCreateImmediate(context_, gpu_, &queue_desc, &immediate), ZE_RESULT_SUCCESS);
  ze_image_desc_t desc = nv12_desc(4, 2);
  ze_image_handle_t first = nullptr, second = nullptr;
  ASSERT_EQ(zeImageCreate(context_, gpu_, &desc, &first), ZE_RESULT_SUCCESS);
  ASSERT_EQ(zeImageCreate(context_, gpu_, &desc, &second), ZE_RESULT_SUCCESS);
  std::vector<std::uint8_t> source(12), back(12, 0);
  // Runs down from 200 to 189, so none of the bytes equals the 0 that the read-back buffer starts
  // with.
  for (int i = 0; i < 12; ++i) source[i] = static_cast<std::uint8_t>(200 - i);
  ASSERT_EQ(
      zeCommandListAppendImageCopyFromMemory(immediate, first, source.data(), nullptr, nullptr, 0, nullptr),
      ZE_RESULT_SUCCESS);
  // The destination comes before the source. The data passes through both images, so a failure in
  // any of the three copies would show in the comparison.
  ASSERT_EQ(zeCommandListAppendImageCopy(immediate, second, first, nullptr, 0, nullptr), ZE_RESULT_SUCCESS);
  ASSERT_EQ(
      zeCommandListAppendImageCopyToMemory(immediate, back.data(), second, nullptr, nullptr, 0, nullptr),
      ZE_RESULT_SUCCESS);
  // Each copy has run before its append returned: no queue is involved.
  EXPECT_EQ(back, source);
  // An immediate list cannot be handed to a queue.
  EXPECT_EQ(zeCommandQueueExecuteCommandLists(queue_, 1, &immediate, nullptr),
            ZE_RESULT_ERROR_INVALID_ARGUMENT);
  // A failing command reports its failure from the append.
  zeHostInjectFault("zeCommandListAppendImageCopy", 1, ZE_RESULT_ERROR_DEVICE_LOST);
  EXPECT_EQ(zeCommandListAppendImageCopy(immediate, second, first, nullptr, 0, nullptr),
            ZE_RESULT_ERROR_DEVICE_LOST);
  // Removes the injection so that the calls after it report their own results.
  zeHostClearFaults();
  // Reuses the description that was accepted with ordinal 0, so the ordinal is the one thing that
  // can cause the refusal.
  queue_desc.ordinal = 7;
  ze_command_list_handle_t refused = nullptr;
  EXPECT_EQ(zeCommandListCreateImmediate(context_, gpu_, &queue_desc, &refused),
            ZE_RESULT_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(zeCommandListCreateImmediate(context_, gpu_, nullptr, &refused),
            ZE_RESULT_ERROR_INVALID_NULL_POINTER);
  EXPECT_EQ(zeImageDestroy(first), ZE_RESULT_SUCCESS);
  EXPECT_EQ(zeImageDestroy(second), ZE_RESULT_SUCCESS);
  EXPECT_EQ(zeCommandListDestroy(immediate), ZE_RESULT_SUCCESS);
}

TEST_F(host_kernels, bad_image_descriptions_are_refused_with_published_codes) {
  struct image_case {
    const char* what;
    ze_image_type_t type;
    ze_image_format_layout_t layout;
    ze_image_format_type_t format_type;
    ze_image_flags_t flags;
    // 64 bits wide, as in the image description, so that the oversized case can be expressed
    // without truncation.
    uint64_t width;
    uint32_t height;
    ze_result_t expected;
  };
  // NV12 and P016 share one chroma pair among 2 x 2 pixels, hence the refusal of an odd width or
  // height. A size of zero is invalid, whereas one that is merely too big is unsupported: 2^31
  // pixels of 4 bytes over 4 rows come to 32 GiB. Layouts and types that exist but are not
  // handled, such as 3-D or an 8-bit float, give the unsupported format code, while values outside
  // an enumeration give the enumeration code.
  const image_case cases[] = {
      {"8-bit four channels", ZE_IMAGE_TYPE_2D, ZE_IMAGE_FORMAT_LAYOUT_8_8_8_8, ZE_IMAGE_FORMAT_TYPE_UNORM, 0,
       4, 4, ZE_RESULT_SUCCESS},
      {"flags", ZE_IMAGE_TYPE_2D, ZE_IMAGE_FORMAT_LAYOUT_8, ZE_IMAGE_FORMAT_TYPE_UINT, 0x4, 4, 4,
       ZE_RESULT_ERROR_INVALID_ENUMERATION},
      {"type", static_cast<ze_image_type_t>(9), ZE_IMAGE_FORMAT_LAYOUT_8, ZE_IMAGE_FORMAT_TYPE_UINT, 0, 4, 4,
       ZE_RESULT_ERROR_INVALID_ENUMERATION},
      {"3-D", ZE_IMAGE_TYPE_3D, ZE_IMAGE_FORMAT_LAYOUT_8, ZE_IMAGE_FORMAT_TYPE_UINT, 0, 4, 4,
       ZE_RESULT_ERROR_UNSUPPORTED_IMAGE_FORMAT},
      {"media layout of an odd width", ZE_IMAGE_TYPE_2D, ZE_IMAGE_FORMAT_LAYOUT_NV12,
       ZE_IMAGE_FORMAT_TYPE_UINT, 0, 5, 4, ZE_RESULT_ERROR_INVALID_SIZE},
      {"media layout of an odd height", ZE_IMAGE_TYPE_2D, ZE_IMAGE_FORMAT_LAYOUT_P016,
       ZE_IMAGE_FORMAT_TYPE_UINT, 0, 4, 3, ZE_RESULT_ERROR_INVALID_SIZE},
      {"unknown media layout", ZE_IMAGE_TYPE_2D, ZE_IMAGE_FORMAT_LAYOUT_YUYV, ZE_IMAGE_FORMAT_TYPE_UINT, 0, 4,
       4, ZE_RESULT_ERROR_UNSUPPORTED_IMAGE_FORMAT},
      {"8-bit float", ZE_IMAGE_TYPE_2D, ZE_IMAGE_FORMAT_LAYOUT_8, ZE_IMAGE_FORMAT_TYPE_FLOAT, 0, 4, 4,
       ZE_RESULT_ERROR_UNSUPPORTED_IMAGE_FORMAT},
      {"zero width", ZE_IMAGE_TYPE_2D, ZE_IMAGE_FORMAT_LAYOUT_8, ZE_IMAGE_FORMAT_TYPE_UINT, 0, 0, 4,
       ZE_RESULT_ERROR_INVALID_SIZE},
      {"too large", ZE_IMAGE_TYPE_2D, ZE_IMAGE_FORMAT_LAYOUT_32, ZE_IMAGE_FORMAT_TYPE_FLOAT, 0, 1ull << 31, 4,
       ZE_RESULT_ERROR_UNSUPPORTED_SIZE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ze_image_desc_t desc{};
    desc.stype = ZE_STRUCTURE_TYPE_IMAGE_DESC;
    desc.type = c.type;
    desc.flags = c.flags;
    desc.format.layout = c.layout;
    desc.format.type = c.format_type;
    desc.width = c.width;
    desc.height = c.height;
    ze_image_handle_t image = nullptr;
    EXPECT_EQ(zeImageCreate(context_, gpu_, &desc, &image), c.expected);
    // Releases the image of the case that succeeds; the refused ones leave the handle null.
    if (image != nullptr) {
      EXPECT_EQ(zeImageDestroy(image), ZE_RESULT_SUCCESS);
    }
  }
  ze_image_handle_t image = nullptr;
  EXPECT_EQ(zeImageCreate(context_, gpu_, nullptr, &image), ZE_RESULT_ERROR_INVALID_NULL_POINTER);
  EXPECT_EQ(zeImageDestroy(nullptr), ZE_RESULT_ERROR_INVALID_NULL_HANDLE);
}

TEST_F(host_kernels, samplers_check_their_modes) {
  ze_sampler_desc_t desc{ZE_STRUCTURE_TYPE_SAMPLER_DESC, nullptr, ZE_SAMPLER_ADDRESS_MODE_CLAMP,
                         ZE_SAMPLER_FILTER_MODE_LINEAR, true};
  ze_sampler_handle_t sampler = nullptr;
  ASSERT_EQ(zeSamplerCreate(context_, gpu_, &desc, &sampler), ZE_RESULT_SUCCESS);
  EXPECT_EQ(zeSamplerDestroy(sampler), ZE_RESULT_SUCCESS);
  // The published address modes end at 4, so 5 is the first value outside them.
  desc.addressMode = static_cast<ze_sampler_address_mode_t>(5);
  EXPECT_EQ(zeSamplerCreate(context_, gpu_, &desc, &sampler), ZE_RESULT_ERROR_INVALID_ENUMERATION);
  // Puts back a valid address mode, so that the next refusal can come only from the filter mode,
  // where 2 is the first value past the published ones.
  desc.addressMode = ZE_SAMPLER_ADDRESS_MODE_MIRROR;
  desc.filterMode = static_cast<ze_sampler_filter_mode_t>(2);
  EXPECT_EQ(zeSamplerCreate(context_, gpu_, &desc, &sampler), ZE_RESULT_ERROR_INVALID_ENUMERATION);
  EXPECT_EQ(zeSamplerCreate(context_, gpu_, nullptr, &sampler), ZE_RESULT_ERROR_INVALID_NULL_POINTER);
  EXPECT_EQ(zeSamplerDestroy(nullptr), ZE_RESULT_ERROR_INVALID_NULL_HANDLE);
}

TEST_F(host_kernels, faults_can_be_injected_into_the_kernel_entry_points) {
  make_fill_kernel();
  const uint64_t value = 0;
  const ze_group_count_t groups{1, 1, 1};
  ze_sampler_desc_t sampler_desc{ZE_STRUCTURE_TYPE_SAMPLER_DESC, nullptr, ZE_SAMPLER_ADDRESS_MODE_CLAMP,
                                 ZE_SAMPLER_FILTER_MODE_LINEAR, true};
  ze_image_desc_t image_desc{};
  image_desc.stype = ZE_STRUCTURE_TYPE_IMAGE_DESC;
  image_desc.type = ZE_IMAGE_TYPE_2D;
  image_desc.format.layout = ZE_IMAGE_FORMAT_LAYOUT_8;
  image_desc.width = 2;
  image_desc.height = 2;
  // The entry string must be the exact name of the function that its call invokes, because the
  // fault is registered under that name. The calls capture the test's locals by reference and so
  // may run only inside this test.
  struct fault_case {
    const char* entry;
    std::function<ze_result_t()> call;
  };
  const fault_case cases[] = {
      {"zeModuleCreate",
       [&] {
         ze_module_handle_t module = nullptr;
         return create_module(program_naming({"fill_plane_f32"}), &module);
       }},
      {"zeKernelCreate",
       [&] {
         ze_kernel_desc_t desc{ZE_STRUCTURE_TYPE_KERNEL_DESC, nullptr, 0, "fill_plane_f32"};
         ze_kernel_handle_t kernel = nullptr;
         return zeKernelCreate(module_, &desc, &kernel);
       }},
      {"zeKernelSetArgumentValue", [&] { return zeKernelSetArgumentValue(kernel_, 0, 8, &value); }},
      {"zeKernelSetGroupSize", [&] { return zeKernelSetGroupSize(kernel_, 1, 1, 1); }},
      {"zeCommandListAppendLaunchKernel",
       [&] { return zeCommandListAppendLaunchKernel(list_, kernel_, &groups, nullptr, 0, nullptr); }},
      {"zeSamplerCreate",
       [&] {
         ze_sampler_handle_t sampler = nullptr;
         return zeSamplerCreate(context_, gpu_, &sampler_desc, &sampler);
       }},
      {"zeImageCreate",
       [&] {
         ze_image_handle_t image = nullptr;
         return zeImageCreate(context_, gpu_, &image_desc, &image);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    // A count of 1 makes the very next call of that entry point fail.
    zeHostInjectFault(c.entry, 1, ZE_RESULT_ERROR_DEVICE_LOST);
    // The launch case runs while arguments of kernel_ are still unset, which would otherwise give
    // an invalid argument error. The device lost code shows that the fault is reported ahead of
    // that check.
    EXPECT_EQ(c.call(), ZE_RESULT_ERROR_DEVICE_LOST);
    // Clears the fault on each pass so that nothing carries over into the next case.
    zeHostClearFaults();
  }
  // The second call from now fails, the ones around it do not.
  zeHostInjectFault("zeKernelSetArgumentValue", 2, ZE_RESULT_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(zeKernelSetArgumentValue(kernel_, 0, 8, &value), ZE_RESULT_SUCCESS);
  // The call is valid in itself, as the identical one after it shows, so the error can come only
  // from the injected fault, which is used up once it has fired.
  EXPECT_EQ(zeKernelSetArgumentValue(kernel_, 1, 4, &value), ZE_RESULT_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(zeKernelSetArgumentValue(kernel_, 1, 4, &value), ZE_RESULT_SUCCESS);
}

}  // namespace
}  // namespace inferium::level_zero
