// Images imported from a host shared texture handle lie over the texture's memory, rows at the
// texture's pitch; the import checks the handle, its kind and the image's size against the texture,
// and whole-image copies reach the texture's memory.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "inferium/units/framework/shared_texture_record.h"
#include "tests/level_zero/host_gpu_fixture.hpp"

namespace inferium::level_zero {
namespace {

// Gives each test a fresh texture record over memory_, and a helper that imports it as an image.
// The record holds a raw pointer into memory_, so the vector must not be resized or reassigned to
// a larger size after SetUp.
class shared_texture_import : public host_gpu_test {
 protected:
  // A 5 x 3 texture of single bytes, rows 8 bytes apart, filled with 0xee.
  void SetUp() override {
    host_gpu_test::SetUp();
    // The filler marks bytes that no copy has reached. The tests copy values below 16, so a
    // written byte cannot be mistaken for it.
    memory_.assign(8 * 3, 0xee);
    record_.magic = INFERIUM_SHARED_TEXTURE_MAGIC;
    record_.format = 61;
    record_.width = 5;
    record_.height = 3;
    // Leaves three padding bytes after each row of five, so a copy that stepped by the width would
    // put row 1 at byte 5 and not at byte 8.
    record_.row_pitch = 8;
    record_.byte_size = memory_.size();
    record_.data = memory_.data();
  }
  // Returns the result code unchecked, so that the same helper serves imports that should succeed
  // and imports that should be refused.
  ze_result_t import(void* handle, std::uint32_t width, std::uint32_t height, ze_image_handle_t* image,
                     ze_external_memory_type_flags_t flags = ZE_EXTERNAL_MEMORY_TYPE_FLAG_OPAQUE_WIN32) {
    ze_external_memory_import_win32_handle_t import{ZE_STRUCTURE_TYPE_EXTERNAL_MEMORY_IMPORT_WIN32, nullptr,
                                                    flags, handle, nullptr};
    ze_image_desc_t desc{};
    desc.stype = ZE_STRUCTURE_TYPE_IMAGE_DESC;
    // Links the import request to the image description. Both are locals of this function, so the
    // create call has to be made while they are still alive.
    desc.pNext = &import;
    desc.flags = ZE_IMAGE_FLAG_KERNEL_WRITE;
    desc.type = ZE_IMAGE_TYPE_2D;
    desc.format.layout = ZE_IMAGE_FORMAT_LAYOUT_8;
    desc.format.type = ZE_IMAGE_FORMAT_TYPE_UINT;
    desc.width = width;
    desc.height = height;
    desc.depth = 1;
    return zeImageCreate(context_, gpu_, &desc, image);
  }
  std::vector<std::uint8_t> memory_;
  inferium_shared_texture record_{};
};

TEST_F(shared_texture_import, an_imported_image_writes_the_texture_rows_at_their_pitch) {
  ze_image_handle_t image = nullptr;
  // The image may be smaller than the texture: 4 x 2 over 5 x 3 leaves the fifth column and the
  // last row untouched.
  ASSERT_EQ(import(&record_, 4, 2, &image), ZE_RESULT_SUCCESS);
  // Packed without gaps, four bytes to a row: the value 5 at source index 4 belongs to row 1,
  // column 0, which is texture byte 1 * 8 + 0 = 8.
  const std::uint8_t source[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_EQ(zeCommandListAppendImageCopyFromMemory(list_, image, source, nullptr, nullptr, 0, nullptr),
            ZE_RESULT_SUCCESS);
  ASSERT_EQ(execute(), ZE_RESULT_SUCCESS);
  const std::vector<std::uint8_t> expected{1,    2,    3,    4,    0xee, 0xee, 0xee, 0xee,  // row 0
                                           5,    6,    7,    8,    0xee, 0xee, 0xee, 0xee,  // row 1
                                           0xee, 0xee, 0xee, 0xee, 0xee, 0xee, 0xee, 0xee};
  EXPECT_EQ(memory_, expected);
  EXPECT_EQ(zeImageDestroy(image), ZE_RESULT_SUCCESS);
  // Destroying the image leaves the texture's memory alone.
  EXPECT_EQ(memory_, expected);
}

TEST_F(shared_texture_import, a_whole_image_copy_moves_an_image_into_the_texture) {
  // No import is linked through pNext here, so this image gets memory of its own and not the
  // texture's.
  ze_image_desc_t desc{};
  desc.stype = ZE_STRUCTURE_TYPE_IMAGE_DESC;
  desc.type = ZE_IMAGE_TYPE_2D;
  desc.format.layout = ZE_IMAGE_FORMAT_LAYOUT_8;
  desc.format.type = ZE_IMAGE_FORMAT_TYPE_UINT;
  desc.width = 5;
  desc.height = 3;
  ze_image_handle_t plain = nullptr, imported = nullptr, small = nullptr;
  ASSERT_EQ(zeImageCreate(context_, gpu_, &desc, &plain), ZE_RESULT_SUCCESS);
  ASSERT_EQ(import(&record_, 5, 3, &imported), ZE_RESULT_SUCCESS);
  ASSERT_EQ(import(&record_, 4, 3, &small), ZE_RESULT_SUCCESS);
  std::vector<std::uint8_t> source(15);
  for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<std::uint8_t>(i);
  ASSERT_EQ(zeCommandListAppendImageCopyFromMemory(list_, plain, source.data(), nullptr, nullptr, 0, nullptr),
            ZE_RESULT_SUCCESS);
  // The next copy reads the image that the previous one fills, so the first has to finish before
  // the second starts.
  ASSERT_EQ(zeCommandListAppendBarrier(list_, nullptr, 0, nullptr), ZE_RESULT_SUCCESS);
  ASSERT_EQ(zeCommandListAppendImageCopy(list_, imported, plain, nullptr, 0, nullptr), ZE_RESULT_SUCCESS);
  // Memory in place of an image is refused.
  std::vector<std::uint8_t> not_an_image(64);
  EXPECT_EQ(
      zeCommandListAppendImageCopy(list_, imported, reinterpret_cast<ze_image_handle_t>(not_an_image.data()),
                                   nullptr, 0, nullptr),
      ZE_RESULT_ERROR_INVALID_ARGUMENT);
  // Images of different sizes are not copied whole.
  EXPECT_EQ(zeCommandListAppendImageCopy(list_, small, plain, nullptr, 0, nullptr),
            ZE_RESULT_ERROR_INVALID_ARGUMENT);
  // The refused appends came after the accepted ones, so this run also shows that they did not
  // spoil the list.
  ASSERT_EQ(execute(), ZE_RESULT_SUCCESS);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 8; ++x) {
      // Columns 0 to 4 hold the source value and 5 to 7 the filler. At x = 2, y = 1 byte 10 must
      // be 7.
      EXPECT_EQ(memory_[y * 8 + x], x < 5 ? y * 5 + x : 0xee) << x << "," << y;
    }
  }
  for (ze_image_handle_t image : {plain, imported, small})
    EXPECT_EQ(zeImageDestroy(image), ZE_RESULT_SUCCESS);
}

TEST_F(shared_texture_import, imports_that_do_not_fit_the_texture_are_refused) {
  // Non-null and readable, so it gets past a null check and has to be refused for its content.
  std::uint32_t not_a_record[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  inferium_shared_texture short_memory = record_;
  // This gives 20 bytes, while a 5 x 3 image at pitch 8 ends at 2 * 8 + 5 = 21, so the import
  // falls short by a single byte.
  short_memory.byte_size = 8 * 2 + 4;  // the last row is cut
  inferium_shared_texture narrow_pitch = record_;
  narrow_pitch.row_pitch = 4;  // rows narrower than the image's
  // Widened to 8 so that an image of width 6 passes the width check and only the pitch of 4 can
  // refuse it.
  narrow_pitch.width = 8;
  struct refusal {
    const char* what;
    void* handle;
    std::uint32_t width, height;
    ze_external_memory_type_flags_t flags;
    ze_result_t expected;
  };
  // Where the size is at fault, the image can be close to fitting: 6 x 2 exceeds the texture width
  // of 5 but would still fit in the pitch of 8, so comparing with the pitch alone would let it
  // through.
  const refusal cases[] = {
      {"null handle", nullptr, 4, 2, ZE_EXTERNAL_MEMORY_TYPE_FLAG_OPAQUE_WIN32,
       ZE_RESULT_ERROR_INVALID_ARGUMENT},
      {"not a texture record", not_a_record, 4, 2, ZE_EXTERNAL_MEMORY_TYPE_FLAG_OPAQUE_WIN32,
       ZE_RESULT_ERROR_INVALID_ARGUMENT},
      {"another handle kind", &record_, 4, 2, ZE_EXTERNAL_MEMORY_TYPE_FLAG_DMA_BUF,
       ZE_RESULT_ERROR_UNSUPPORTED_FEATURE},
      {"wider than the texture", &record_, 6, 2, ZE_EXTERNAL_MEMORY_TYPE_FLAG_OPAQUE_WIN32,
       ZE_RESULT_ERROR_INVALID_SIZE},
      {"taller than the texture", &record_, 5, 4, ZE_EXTERNAL_MEMORY_TYPE_FLAG_OPAQUE_WIN32,
       ZE_RESULT_ERROR_INVALID_SIZE},
      {"memory shorter than the rows", &short_memory, 5, 3, ZE_EXTERNAL_MEMORY_TYPE_FLAG_OPAQUE_WIN32,
       ZE_RESULT_ERROR_INVALID_SIZE},
      {"rows wider than the pitch", &narrow_pitch, 6, 2, ZE_EXTERNAL_MEMORY_TYPE_FLAG_OPAQUE_WIN32,
       ZE_RESULT_ERROR_INVALID_SIZE},
  };
  for (const refusal& c : cases) {
    // Starts as null in each round, so the second expectation shows that a refused import hands
    // out no image.
    ze_image_handle_t image = nullptr;
    EXPECT_EQ(import(c.handle, c.width, c.height, &image, c.flags), c.expected) << c.what;
    EXPECT_EQ(image, nullptr) << c.what;
  }
}

}  // namespace
}  // namespace inferium::level_zero
