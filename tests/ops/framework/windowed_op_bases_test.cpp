/*
 * Checks the shared state of the two windowed bases and the rounding mode's conversions from text
 * and numbers. Small concrete classes expose what the base constructors store, and a recording
 * visitor follows the attribute visit and writes one value back into the node. The rounding tests
 * cover name lookup, the numeric range and the adapter that sets a field through a reference.
 */
#include "inferium/ops/framework/windowed_op_bases.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "inferium/core/errors.hpp"
#include "inferium/graph/graph_input_node.hpp"

namespace inferium::ops {
namespace {

// The smallest classes over the two bases: output 0 copies the input.
class pool_a final : public windowed_op_base_a {
 public:
  // This form has no inputs and must not run validation, since `validate_node` reads input 0.
  pool_a() = default;
  pool_a(const graph::output_port& data, const size_list& strides, const size_list& begin,
         const size_list& end, const size_list& window, bool flag, pool_rounding_type rounding,
         const padding_mode& mode)
      : windowed_op_base_a(data, strides, begin, end, window, flag, rounding, mode) {
    run_validation();
  }
  const core::type_info_record& node_type_info() const override { return type_info(); }
  void validate_node() override { set_output_type(0, input_element_type(0), input_partial_shape(0)); }
  // Nothing in these tests copies a node, so null is enough to satisfy the pure interface.
  graph::node_ptr clone_on_inputs(const graph::output_port_list&) const override { return nullptr; }
};

class pool_c final : public windowed_op_base_c {
 public:
  pool_c(const graph::output_port& data, const size_list& window, std::int32_t x, std::int32_t y)
      : windowed_op_base_c(data, {}, {}, {}, window, x, y) {
    run_validation();
  }
  const core::type_info_record& node_type_info() const override { return type_info(); }
  void validate_node() override { set_output_type(0, input_element_type(0), input_partial_shape(0)); }
  graph::node_ptr clone_on_inputs(const graph::output_port_list&) const override { return nullptr; }
};

// The input node is built on the first call and then shared; the static pointer keeps it alive for
// the nodes attached to it.
graph::output_port data_port() {
  static auto input =
      graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_lengths({1, 1, 8, 8}));
  return input->output_port(0);
}

// Records the names it is handed, in order, and stores a value through one chosen adapter.
class recording_visitor final : public core::attribute_visitor {
 public:
  void on_int64_list_adapter(const std::string& name, core::int64_list_attribute_adapter&) override {
    names.push_back(name);
  }
  void on_int64_adapter(const std::string& name, core::int64_attribute_adapter&) override {
    names.push_back(name);
  }
  void on_enum_adapter(const std::string& name, core::text_attribute_adapter& adapter) override {
    names.push_back(name);
    // The text is read during the visit, so `texts` holds the enumeration values in the order they
    // were handed over.
    texts.push_back(adapter.get());
  }
  void on_other_adapter(const std::string& name, core::attribute_adapter& adapter) override {
    names.push_back(name);
    // Only the strides are overwritten, which shows that an adapter writes through to the node's
    // own field.
    if (name == window_strides_attribute_name) adapter.set_from_any(core::make_any_value(size_list{4, 5}));
  }
  // The guard is needed because `back()` on an empty vector is undefined; `end_scope` relies on a
  // matching `begin_scope` instead.
  std::string qualified_name() override { return scopes.empty() ? std::string() : scopes.back(); }
  void begin_scope(const std::string& name) override { scopes.push_back(name); }
  std::string end_scope() override {
    std::string last = scopes.back();
    scopes.pop_back();
    return last;
  }
  std::vector<std::string> names, texts, scopes;
};

TEST(WindowedOpBases, ConstructorsStoreFieldsInTheirOrder) {
  const padding_mode mode = padding_mode::same_lower;
  // The four lists all differ, so two constructor arguments stored in each other's place would
  // show up below.
  pool_a a(data_port(), {2, 2}, {1, 0}, {0, 1}, {3, 3}, false, pool_rounding_type::ceil, mode);
  EXPECT_EQ(a.window_sizes(), (size_list{3, 3}));
  EXPECT_EQ(a.windowed_op_strides(), (size_list{2, 2}));
  EXPECT_EQ(a.windowed_op_begin_pads(), (size_list{1, 0}));
  EXPECT_EQ(a.windowed_op_end_pads(), (size_list{0, 1}));
  EXPECT_FALSE(a.windowed_op_flag());
  EXPECT_EQ(a.windowed_op_padding_mode(), padding_mode::same_lower);
  EXPECT_EQ(a.windowed_op_rounding_mode(), pool_rounding_type::ceil);
  EXPECT_EQ(a.output_count(), 1u);

  // A default-built node still has usable settings: the flag is on, the pads are explicit and
  // lengths round down.
  pool_a empty;
  EXPECT_TRUE(empty.windowed_op_flag());
  EXPECT_EQ(empty.windowed_op_padding_mode(), padding_mode::explicit_pads);
  EXPECT_EQ(empty.windowed_op_rounding_mode(), pool_rounding_type::floor);
  EXPECT_EQ(empty.input_count(), 0u);

  // The last argument goes into the first enumeration field.
  pool_c c(data_port(), {2}, 7, 9);
  EXPECT_EQ(c.first_mode(), 9);
  EXPECT_EQ(c.second_mode(), 7);
  EXPECT_TRUE(c.node_type_info().is_castable(windowed_op_base_c::type_info()));
}

TEST(WindowedOpBases, DefaultListsFillOnlyEmptyLists) {
  struct row {
    size_list strides, begin, end, want_strides, want_begin, want_end;
  };
  // An empty list gets one entry per window dimension, here two: 1 for strides and 0 for pads. A
  // list with any entry is left alone even when its length does not fit, as {5} and {1} in the
  // last row show.
  const row rows[] = {
      {{}, {}, {}, {1, 1}, {0, 0}, {0, 0}},
      {{2, 3}, {}, {4, 4}, {2, 3}, {0, 0}, {4, 4}},
      {{5}, {1}, {}, {5}, {1}, {0, 0}},
  };
  for (const row& r : rows) {
    pool_a a(data_port(), r.strides, r.begin, r.end, {3, 3}, true, pool_rounding_type::floor,
             padding_mode::valid);
    // Validation in the test class does not fill the lists, so the call is made explicitly after
    // construction.
    a.windowed_op_fill_default_lists();
    EXPECT_EQ(a.windowed_op_strides(), r.want_strides);
    EXPECT_EQ(a.windowed_op_begin_pads(), r.want_begin);
    EXPECT_EQ(a.windowed_op_end_pads(), r.want_end);
  }
}

TEST(WindowedOpBases, PadSettersReplaceAndTakeTheLists) {
  pool_a a;
  // The setters accept lists of any length here, since a default-built node has no window to
  // compare them with.
  a.windowed_op_set_begin_pads({1, 2});
  a.windowed_op_set_end_pads({3});
  EXPECT_EQ(a.windowed_op_begin_pads(), (size_list{1, 2}));
  EXPECT_EQ(a.windowed_op_end_pads(), (size_list{3}));
  size_list taken{7, 8, 9};
  // The argument ends up empty and does not receive the old {3}, so the list is moved in and not
  // exchanged.
  a.windowed_op_take_end_pads(taken);
  EXPECT_EQ(a.windowed_op_end_pads(), (size_list{7, 8, 9}));
  EXPECT_TRUE(taken.empty());
}

TEST(WindowedOpBases, VisitHandsSevenAttributesInOrder) {
  // The strides start out empty, so the {4, 5} read after the visit can only have come from the
  // visitor.
  pool_a a(data_port(), {}, {}, {}, {3, 3}, true, pool_rounding_type::ceil_trunc, padding_mode::same_upper);
  recording_visitor visitor;
  EXPECT_TRUE(a.visit_attributes(visitor));
  const std::vector<std::string> want = {"kernel",      "strides",  "pads_begin",   "pads_end",
                                         "exclude_pad", "auto_pad", "rounding_type"};
  EXPECT_EQ(visitor.names, want);
  const std::size_t lengths[] = {6, 7, 10, 8, 11, 8, 13};
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(want[i].size(), lengths[i]);
  EXPECT_EQ(visitor.texts, (std::vector<std::string>{"same_upper", "ceil_trunc"}));
  EXPECT_EQ(a.windowed_op_strides(), (size_list{4, 5}));
  // An empty stack shows that every scope opened during the visit was closed again.
  EXPECT_TRUE(visitor.scopes.empty());
}

TEST(RoundingMode, NamesAndValues) {
  const std::pair<const char*, pool_rounding_type> names[] = {{"floor", pool_rounding_type::floor},
                                                              {"CEIL", pool_rounding_type::ceil},
                                                              {"Ceil_Trunc", pool_rounding_type::ceil_trunc}};
  // Lookup ignores case: "CEIL" and "Ceil_Trunc" find the same modes as their lower-case names.
  for (const auto& [text, value] : names) EXPECT_EQ(rounding_mode_from_name(text), value) << text;
  try {
    rounding_mode_from_name("round");
    FAIL() << "an unknown name was accepted";
  } catch (const core::check_failure_error& error) {
    const std::string what = error.what();
    // The message has to carry the rejected text, the name of the enumeration and the accepted
    // names, so that a user can correct the input from it alone.
    for (const char* part : {"round", "pool length rounding", "floor", "ceil", "ceil_trunc"})
      EXPECT_NE(what.find(part), std::string::npos) << part << " missing from: " << what;
  }
  // The modes occupy 0 to 2, and -1 and 3 test the first value beyond each end.
  for (std::int32_t v : {0, 1, 2}) EXPECT_NO_THROW(rounding_mode_check_value(v));
  for (std::int32_t v : {-1, 3}) EXPECT_THROW(rounding_mode_check_value(v), core::check_failure_error);
}

TEST(RoundingMode, AdapterSetsFromTextsAndHeldModes) {
  pool_rounding_type field = pool_rounding_type::floor;
  // The adapter is bound to `field` itself, so each successful set is visible there at once.
  rounding_mode_attribute_adapter adapter(field);
  adapter.set_from_any(core::any_value("CEIL"));
  EXPECT_EQ(field, pool_rounding_type::ceil);
  // Reading back gives the lower-case name and not the spelling that was set.
  EXPECT_EQ(adapter.get(), "ceil");
  adapter.set_from_any(core::make_any_value(pool_rounding_type::ceil_trunc));
  EXPECT_EQ(field, pool_rounding_type::ceil_trunc);
  // The integer 1 is refused although it lies in the valid range: only text or a held mode is
  // accepted.
  EXPECT_THROW(adapter.set_from_any(core::make_any_value(std::int64_t{1})), core::general_error);
  EXPECT_THROW(adapter.set_from_any(core::any_value()), core::general_error);
  // Both failed calls must leave the last good value in place.
  EXPECT_EQ(field, pool_rounding_type::ceil_trunc);
}

}  // namespace
}  // namespace inferium::ops
