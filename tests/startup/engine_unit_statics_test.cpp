#include "inferium/startup/engine_unit_statics.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "inferium/core/errors.hpp"
#include "inferium/dispatcher/property_keys.hpp"
#include "inferium/plugin/program_build/layer_records.hpp"
#include "inferium/gfx/expression_operators.hpp"
#include "inferium/gfx/layout_names.hpp"
#include "inferium/transformations/xml/xml_runtime_info.hpp"
#include "tests/support/lock_probe.hpp"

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

// What a reader in another object finds when it runs during load before the library's own
// start-up sequence: the statics it reads must be complete whenever they are first used.
struct load_time_reading {
  std::vector<std::string> texts;
  std::vector<std::uint64_t> channels_last_4d;
  std::vector<std::uint64_t> bounds;
  std::optional<std::int64_t> expression_value;
};

load_time_reading read_during_load() {
  load_time_reading reading;
  reading.texts = engine_unit_texts();
  reading.channels_last_4d = channels_last_4d_order();
  reading.bounds.assign(engine_unsigned_bound_set().begin(), engine_unsigned_bound_set().end());
  gfx::size_expression_engine engine;
  if (engine.parse("2 +\t3 * 4")) reading.expression_value = engine.evaluate();
  return reading;
}

// Runs before every initialiser of default priority, the library's start-up sequence among them.
__attribute__((init_priority(101))) const load_time_reading reading_at_load = read_during_load();

const std::vector<std::uint64_t> bounds_by_hand = {15,    16,    255,           256,
                                                   65535, 65536, 4294967295ull, 4294967296ull};

TEST(EngineUnitStatics, AReaderDuringLoadFindsTheValuesSet) {
  EXPECT_EQ(reading_at_load.texts,
            (std::vector<std::string>{std::string(engine_text_first), std::string(engine_text_second),
                                      std::string(engine_text_third)}));
  EXPECT_EQ(reading_at_load.channels_last_4d, (std::vector<std::uint64_t>{0, 2, 3, 1}));
  EXPECT_EQ(reading_at_load.bounds, bounds_by_hand);
  EXPECT_EQ(reading_at_load.expression_value, std::optional<std::int64_t>(14));
}

// Each permutation, applied to a shape (output axis i takes input axis order[i]), moves the
// channel axis (1) last and keeps the others in order, or swaps the two axes.
TEST(EngineUnitStatics, PermutationsMoveTheChannelsLastOrSwap) {
  const auto apply = [](const std::vector<std::uint64_t>& order, const std::vector<std::uint64_t>& shape) {
    std::vector<std::uint64_t> out;
    for (const std::uint64_t axis : order) out.push_back(shape.at(axis));
    return out;
  };
  struct permutation_case {
    const char* name;
    const std::vector<std::uint64_t>& order;
    std::vector<std::uint64_t> shape;  // N, C, then the spatial axes
    std::vector<std::uint64_t> expected;
  };
  const permutation_case cases[] = {
      {"channels last, 5d", channels_last_5d_order(), {2, 3, 5, 7, 11}, {2, 5, 7, 11, 3}},
      {"channels last, 4d", channels_last_4d_order(), {2, 3, 5, 7}, {2, 5, 7, 3}},
      {"swap of two", swap_two_order(), {3, 5}, {5, 3}},
  };
  for (const permutation_case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(apply(c.order, c.shape), c.expected);
  }
}

// The texts are the three given texts in order, each a string of its own.
TEST(EngineUnitStatics, TheTextsAreTheGivenOnesInOrder) {
  const auto& texts = engine_unit_texts();
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[0], engine_text_first);
  EXPECT_EQ(texts[1], engine_text_second);
  EXPECT_EQ(texts[2], engine_text_third);
  EXPECT_NE(texts[0], texts[1]);
  EXPECT_NE(texts[1], texts[2]);
}

// The separators and the operator table as the expression engine reads them when it splits and
// evaluates a text: space and tab separate tokens, no other blank does; '*', '/' and '%' bind
// tighter than '+' and '-', and operators of one precedence apply from the left.
TEST(EngineUnitStatics, TheExpressionEngineSplitsAtTheSeparatorsAndAppliesTheTable) {
  struct expression_case {
    const char* text;
    bool parses;
    std::optional<std::int64_t> value;
  };
  const expression_case cases[] = {
      {"2 + 3 * 4", true, 14},         {"2\t*\t3", true, 6},           {" \t 7 - 2 - 1 \t", true, 4},
      {"7 % 4 * 2", true, 6},          {"12 / 4 / 3", true, 1},        {"(1 + 2) * 3", true, 9},
      {"x * y - 1", true, 14},         {"8 / 0", true, std::nullopt},  {"8 % (2 - 2)", true, std::nullopt},
      {"2\n+ 3", false, std::nullopt}, {"2\r+3", false, std::nullopt}, {"2\v+3", false, std::nullopt},
      {"2\f+3", false, std::nullopt},  {"2 ^ 3", false, std::nullopt},
  };
  for (const expression_case& c : cases) {
    SCOPED_TRACE(c.text);
    gfx::size_expression_engine engine;
    engine.bind('x', 3);
    engine.bind('y', 5);
    ASSERT_EQ(engine.parse(c.text), c.parses);
    if (c.parses) {
      EXPECT_EQ(engine.evaluate(), c.value);
    }
  }
  EXPECT_EQ(gfx::expression_separator_chars(), (std::set<char>{' ', '\t'}));
}

// The engine's copy of the bound set is one object for every caller, on every thread, built once
// with the eight bounds; the copies the other objects own are equal to it in content.
TEST(EngineUnitStatics, TheEnginesBoundSetIsItsOwnCopy) {
  const unsigned_bound_set& own = engine_unsigned_bound_set();
  EXPECT_EQ(std::vector<std::uint64_t>(own.begin(), own.end()), bounds_by_hand);
  EXPECT_EQ(&engine_unsigned_bound_set(), &own);
  const unsigned_bound_set* from_another_thread = nullptr;
  std::thread([&] { from_another_thread = &engine_unsigned_bound_set(); }).join();
  EXPECT_EQ(from_another_thread, &own);
  // Building the statics again (as the load sequence does) leaves the same object and values.
  build_engine_unit_statics();
  EXPECT_EQ(&engine_unsigned_bound_set(), &own);
  EXPECT_EQ(std::vector<std::uint64_t>(own.begin(), own.end()), bounds_by_hand);
  for (std::size_t i = 0; i < unsigned_bound_set_copies; ++i) {
    const unsigned_bound_set& copy = unsigned_bound_set_copy(i);
    EXPECT_EQ(std::vector<std::uint64_t>(copy.begin(), copy.end()), bounds_by_hand) << i;
  }
}

// The mutex is one lock for all its users: while one thread holds it, another cannot take it.
TEST(EngineUnitStatics, TheMutexIsOneLockForItsUsers) {
  {
    std::lock_guard<std::mutex> held(engine_statics_mutex());
    EXPECT_FALSE(testing::another_thread_can_lock(&engine_statics_mutex));
  }
  EXPECT_TRUE(testing::another_thread_can_lock(&engine_statics_mutex));
}

}  // namespace
}  // namespace inferium::startup
