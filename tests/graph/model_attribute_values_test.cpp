/*
 * Checks the attribute values that carry maps: property maps, state value maps and sources that
 * supply a property map on request. The tests cover how such values print, compare, parse from
 * text and move, and how a model replaces a source by the plain map it yields. The last test
 * covers the element count of a shape, including products that do not fit in 64 bits.
 */
#include "inferium/graph/model_attribute_values.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "inferium/graph/model.hpp"
#include "tests/support/test_nodes.hpp"

namespace inferium::graph {
namespace {

std::string printed(const core::any_value& value) {
  std::ostringstream out;
  value.print(out);
  return out.str();
}

// Takes the map by value because make_property_map_holder_moved empties its argument. Callers can
// therefore wrap the same map several times.
core::any_value map_value(core::property_map map) {
  return core::any_value(make_property_map_holder_moved(map));
}

TEST(PropertyMapValue, PrintsBracedEntriesInKeyOrderAndNothingWhenEmpty) {
  // An empty map prints as nothing at all, not as a pair of braces.
  EXPECT_EQ(printed(core::any_value(make_property_map_holder())), "");
  core::property_map map;
  map["b"] = core::any_value("x");
  map["a"] = core::make_any_value<std::int32_t>(1);
  // An empty value still prints its key and colon, which gives the trailing "c:" in the expected
  // text.
  map["c"] = core::any_value();
  EXPECT_EQ(printed(map_value(map)), "{a:1,b:x,c:}");
}

TEST(PropertyMapValue, EqualByKeysAndValuesWhateverTheInsertionOrder) {
  core::property_map first;
  first["a"] = core::any_value("1");
  first["b"] = core::any_value("2");
  core::property_map second;
  second["b"] = core::any_value("2");
  second["a"] = core::any_value("1");
  core::property_map third = first;
  third["b"] = core::any_value("3");
  EXPECT_TRUE(map_value(first).equal(map_value(second)));
  EXPECT_FALSE(map_value(first).equal(map_value(third)));
  // A text that looks just like the printed map is still unequal: the comparison does not parse
  // it.
  EXPECT_FALSE(map_value(first).equal(core::any_value("{a:1,b:2}")));

  // Works on a copy, since the holder takes the entries over and leaves its source empty.
  core::property_map moved = first;
  core::any_value holder(make_property_map_holder_moved(moved));
  EXPECT_TRUE(moved.empty());
  EXPECT_EQ(any_as_property_map(holder).size(), 2u);
}

TEST(PropertyMapValue, TextIsParsedIntoTheTemporary) {
  core::any_value text("{k:v,n:1}");
  // Reading the text as a map leaves the value holding text. The parsed map sits in the value's
  // temporary, so the reference must not outlive the value.
  const core::property_map& map = any_as_property_map(text);
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map.at("k").as_string(), "v");
  EXPECT_TRUE(core::any_value_holds_text(text));
  EXPECT_NE(text.temporary(), nullptr);
}

TEST(StateValueMapValue, SameTypeComparisonIsRefusedOtherTypesAreUnequal) {
  state_value_map map = make_state_value_map();
  auto variable = std::make_shared<state_variable>();
  map[variable] = std::make_shared<state_value>();
  // The copy has to be made first: the second holder takes the entries out of map, and a copy made
  // afterwards would be empty.
  core::any_value a(make_state_value_map_holder_copy(map));
  core::any_value b(make_state_value_map_holder_moved(map));
  EXPECT_TRUE(map.empty());
  EXPECT_THROW(a.equal(b), core::general_error);
  EXPECT_FALSE(a.equal(core::any_value("x")));
  EXPECT_EQ(any_impl_as_state_value_map(*a.implementation()).size(), 1u);
  // Copying the map copies shared pointers, so both holders lead to the same state object for the
  // variable.
  EXPECT_EQ(any_impl_as_state_value_map(*a.implementation()).at(variable),
            any_impl_as_state_value_map(*b.implementation()).at(variable));
  EXPECT_THROW(any_impl_as_state_value_map(*core::any_value("x").implementation()),
               core::check_failure_error);
  std::istringstream in("1");
  EXPECT_THROW(a.implementation()->read(in), core::general_error);
}

// Hands out a fixed map and counts the requests, so that a test can tell how often the source was
// asked.
class fixed_source final : public property_map_source_object {
 public:
  const core::property_map& property_map_source_map() override {
    ++calls;
    return map;
  }
  core::property_map map{{"device", core::any_value("cpu")}};
  int calls = 0;
};

TEST(PropertyMapResolution, SourcesBecomePlainMapsAndEmptyValuesEmptyMaps) {
  auto p = testing::make_input();
  auto m = model::construct_results_parameters({make_result_node(p->output_port(0))}, {p});

  core::any_value empty;
  model_resolve_or_create_property_map(*m, empty);
  EXPECT_TRUE(any_as_property_map(empty).empty());

  // An empty value stays empty here, whereas the resolve_or_create variant above turns it into an
  // empty map.
  core::any_value untouched;
  model_resolve_property_map(*m, untouched);
  EXPECT_TRUE(untouched.is_empty());

  auto source = std::make_shared<fixed_source>();
  core::any_value deferred = core::make_any_value<property_map_source>(source);
  EXPECT_TRUE(any_is_property_map_source(deferred));
  model_resolve_or_create_property_map(*m, deferred);
  EXPECT_FALSE(any_is_property_map_source(deferred));
  EXPECT_EQ(any_as_property_map(deferred).at("device").as_string(), "cpu");
  // The value is a plain map by now, so resolving it again must not ask the source a second time.
  model_resolve_property_map(*m, deferred);
  EXPECT_EQ(source->calls, 1);

  // No text step for sources.
  EXPECT_THROW(any_as_property_map_source(core::any_value("x")), core::general_error);
  EXPECT_FALSE(any_is_property_map_source(core::any_value()));
}

TEST(ShapeElementCount, ProductsZeroesAndOverflow) {
  const std::uint64_t big = std::uint64_t{1} << 32;
  // With big = 2^32, big * (big - 1) = 2^64 - 2^32 still fits. {big, big, 0} must give 0 although
  // its first two factors alone overflow, and a shape without dimensions counts 1.
  struct row {
    core::static_shape shape;
    std::uint64_t count;
  } rows[] = {{{}, 1},        {{7}, 7},           {{2, 3, 4}, 24},
              {{5, 0, 3}, 0}, {{big, big, 0}, 0}, {{big, big - 1}, big * (big - 1)}};
  for (const row& r : rows) EXPECT_EQ(shape_element_count(r.shape), r.count);
  EXPECT_THROW(shape_element_count({big, big}), core::general_error);
  // The product is 3 * 2^32 * 2^31 = 3 * 2^63, which exceeds 2^64 - 1.
  EXPECT_THROW(shape_element_count({3, big, big / 2}), core::general_error);
}

}  // namespace
}  // namespace inferium::graph
