/*
 * Checks how context parameters travel between enum values, words in a stream and entries of a
 * property map. The first tests write a kind to a stream and read it back, with unknown words and
 * out of range numbers raising errors. The later ones put such values into a map, as text or
 * already typed, and read them by key as a requested type. The keys below are shared by these map
 * tests and supply both the entry names and the lookups.
 */
#include "inferium/gfx/context_params.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "inferium/core/errors.hpp"

namespace inferium::gfx {
namespace {

using core::any_value;

const context_param_key kind_key{"CONTEXT_TYPE"};
const context_param_key memory_key{"SHARED_MEM_TYPE"};
const context_param_key handle_key{"OCL_CONTEXT"};
const context_param_key index_key{"DEVICE_ID"};

// Matching is by whole word and by case: "OCLX" is not taken for "OCL" with something left over,
// and "ocl" is refused. Leading white space is skipped, and an empty stream holds no word, which
// is an error too.
TEST(GfxContextKind, ReadsExactWordsOnly) {
  struct row {
    const char* text;
    bool ok;
    context_kind expected;
  };
  const row rows[] = {{"OCL", true, context_kind::ocl},
                      {"  OCL next", true, context_kind::ocl},  // the word ends at white space
                      {"VA_SHARED", true, context_kind::video_accel},
                      {"ocl", false, {}},
                      {"OCLX", false, {}},
                      {"", false, {}}};
  for (const row& r : rows) {
    std::istringstream in(r.text);
    if (r.ok) {
      EXPECT_EQ(read_context_kind(in), r.expected) << r.text;
    } else {
      EXPECT_THROW(read_context_kind(in), core::general_error) << r.text;
    }
  }
}

TEST(GfxContextKind, WriteRoundTripsAndRejectsOutOfRange) {
  for (const context_kind k : {context_kind::ocl, context_kind::video_accel}) {
    std::stringstream io;
    write_context_kind(io, k);
    EXPECT_EQ(read_context_kind(io), k);
  }
  // Two is the first number past the two kinds of the loop above; writing it raises an error.
  std::ostringstream out;
  EXPECT_THROW(write_context_kind(out, static_cast<context_kind>(2)), core::general_error);
}

TEST(GfxSharedMemoryKind, AllSevenWordsRoundTrip) {
  // Ties the numbers of the enum to positions in shared_memory_words: kind i must be written as
  // word i and read back as i. Reordering only one of the two breaks this.
  for (std::int32_t i = 0; i < 7; ++i) {
    std::stringstream io;
    write_shared_memory_kind(io, static_cast<shared_memory_kind>(i));
    EXPECT_EQ(io.str(), shared_memory_words[i]);
    EXPECT_EQ(static_cast<std::int32_t>(read_shared_memory_kind(io)), i);
  }
  std::ostringstream out;
  // Both ends of the range are tried: 7 is one past the last word and -1 is below the first, and
  // either would index outside the table.
  EXPECT_THROW(write_shared_memory_kind(out, static_cast<shared_memory_kind>(7)), core::general_error);
  EXPECT_THROW(write_shared_memory_kind(out, static_cast<shared_memory_kind>(-1)), core::general_error);
  std::istringstream bad("OCL_BUFFERS");
  EXPECT_THROW(read_shared_memory_kind(bad), core::general_error);
}

TEST(GfxContextParams, HolderEquality) {
  EXPECT_TRUE(make_shared_memory_kind_value(shared_memory_kind::surface) ==
              make_shared_memory_kind_value(shared_memory_kind::surface));
  EXPECT_FALSE(make_shared_memory_kind_value(shared_memory_kind::surface) ==
               make_shared_memory_kind_value(shared_memory_kind::host_buffer));
  // Holders of two different enum types compare unequal; the comparison does not raise an error.
  EXPECT_FALSE(make_context_kind_value(context_kind::ocl) ==
               make_shared_memory_kind_value(shared_memory_kind::native_buffer));
}

TEST(GfxContextParams, TypedReadsByKeyWorkOnACopy) {
  core::property_map params;
  params.emplace(kind_key.name, any_value("VA_SHARED"));
  params.emplace(memory_key.name, make_shared_memory_kind_value(shared_memory_kind::device_buffer));
  params.emplace(handle_key.name, make_handle_value(0x1234567890ull));
  params.emplace(index_key.name, any_value("-3"));
  // The entry holds text, which is converted to the enum during the read. The two checks after it
  // make sure that the map is left alone: the entry is still a string and no converted value has
  // been stored beside it.
  EXPECT_EQ(get_context_param<context_kind>(params, kind_key), context_kind::video_accel);
  EXPECT_TRUE(params.at(kind_key.name).is<std::string>());
  EXPECT_EQ(params.at(kind_key.name).temporary(), nullptr);
  EXPECT_EQ(get_context_param<shared_memory_kind>(params, memory_key), shared_memory_kind::device_buffer);
  EXPECT_EQ(get_context_param<std::uint64_t>(params, handle_key), 0x1234567890ull);
  EXPECT_EQ(get_context_param<std::int32_t>(params, index_key), -3);
  // The handle needs 37 bits, so a read as 32 bits must fail; cutting it to 0x34567890 would give
  // a different handle.
  EXPECT_THROW(get_context_param<std::uint32_t>(params, handle_key), core::general_error);
}

TEST(GfxContextParams, MissingKeyIsCheckFailureEvenWithOtherCase) {
  core::property_map params;
  // The key differs from CONTEXT_TYPE by case alone, and lookup has to treat it as absent.
  params.emplace("context_type", any_value("OCL"));
  try {
    get_context_param<context_kind>(params, kind_key);
    FAIL() << "no error";
  } catch (const core::check_failure_error& e) {
    // The message has to name the key that was asked for, so a caller can tell which parameter is
    // missing.
    EXPECT_NE(std::string(e.what()).find(kind_key.name), std::string::npos);
  }
}

TEST(GfxContextParams, ParameterMapText) {
  core::property_map params;
  params.emplace("A", make_context_kind_value(context_kind::video_accel));
  params.emplace("B", make_handle_value(7));
  // Each entry becomes one line ending in a newline, with a kind printed as its word and a handle
  // as a decimal number.
  EXPECT_EQ(context_params_text(params), "A: VA_SHARED\nB: 7\n");
}

}  // namespace
}  // namespace inferium::gfx
