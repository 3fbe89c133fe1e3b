#include "inferium/startup/engine_unit_statics.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "inferium/core/errors.hpp"
#include "inferium/dispatcher/property_keys.hpp"
#include "inferium/plugin/program_build/layer_records.hpp"
#include "inferium/transformations/xml/xml_runtime_info.hpp"

namespace inferium::startup {
namespace {

// The statics that live beside their readers have the lengths the engine fixes.
TEST(EngineUnitStatics, StaticsBesideTheirReaders) {
  EXPECT_EQ(core::fixed_error_context.size(), 15u);
  try {
    INFERIUM_NOT_PROVIDED("no such operation");
    FAIL();
  } catch (const core::fixed_context_error& e) {
    EXPECT_NE(std::string(e.what()).find(core::fixed_error_context), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("no such operation"), std::string::npos) << e.what();
  }
  EXPECT_EQ(std::strlen(dispatcher::legacy_device_name), 14u);
  EXPECT_EQ(std::strlen(dispatcher::legacy_device_target), 4u);
  EXPECT_EQ(std::strlen(transformations::listed_runtime_key_first), 18u);
  EXPECT_EQ(std::strlen(transformations::listed_runtime_key_second), 9u);
  const auto& presets = plugin::layer_preset_table();
  ASSERT_EQ(presets.size(), 1u);
  EXPECT_EQ(presets.begin()->first.size(), 7u);
  EXPECT_EQ(presets.begin()->second.size(), 173u);
}

TEST(EngineUnitStatics, PermutationsTextsAndSeparators) {
  EXPECT_EQ(channels_last_5d_order(), (std::vector<std::uint64_t>{0, 2, 3, 4, 1}));
  EXPECT_EQ(channels_last_4d_order(), (std::vector<std::uint64_t>{0, 2, 3, 1}));
  EXPECT_EQ(swap_two_order(), (std::vector<std::uint64_t>{1, 0}));
  const auto& texts = engine_unit_texts();
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[0].size(), 25u);
  EXPECT_EQ(texts[1].size(), 24u);
  EXPECT_EQ(texts[2].size(), 23u);
  EXPECT_EQ(engine_unsigned_bound_set(),
            (unsigned_bound_set{15, 16, 255, 256, 65535, 65536, 4294967295ull, 4294967296ull}));
  std::lock_guard<std::mutex> guard(engine_statics_mutex());
}

}  // namespace
}  // namespace inferium::startup
