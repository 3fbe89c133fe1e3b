// Text constants in the weights file, the zero-padding view of windowed classes, and model-valued
// attributes written as bodies.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <pugixml.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "inferium/core/attribute_adapters.hpp"
#include "inferium/core/errors.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/convolution/convolution_op.hpp"
#include "inferium/ops/pooling/average_pool_op_v1.hpp"
#include "inferium/ops/pooling/max_pool_op.hpp"
#include "inferium/transformations/xml/xml_attribute_writer.hpp"
#include "inferium/transformations/xml/xml_model_description.hpp"
#include "inferium/transformations/xml/xml_model_write_step.hpp"
#include "inferium/transformations/xml/xml_padding_normalisation.hpp"
#include "tests/support/xml_writer_test_ops.hpp"

namespace inferium::transformations {
namespace {

std::shared_ptr<graph::graph_input_node> input() {
  return graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_text("[1,4]"));
}

struct written {
  pugi::xml_document doc;
  std::string weights;
};

// Passes version 0 and no hash mode, so the default version applies unless the model carries an
// entry of its own.
std::unique_ptr<written> write(graph::model& m) {
  auto w = std::make_unique<written>();
  std::ostringstream description, weights;
  serialize_model_xml(description, weights, m, 0, false);
  EXPECT_TRUE(w->doc.load_string(description.str().c_str()));
  w->weights = weights.str();
  return w;
}

// Builds the four bytes by shifting, lowest first, so the expected text does not depend on the
// byte order of the machine: 3 becomes 03 00 00 00.
std::string le32(std::uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xff);
  return s;
}

TEST(XmlWriterTexts, TextConstantsAreOneContiguousRunAndNeverShared) {
  // The empty text in the middle checks that a text of length zero still has its entry: its end
  // offset repeats the one before it, 2 and 2.
  const std::vector<std::string> texts = {"ab", "", "cde"};
  auto s1 =
      std::make_shared<graph::constant_node>(core::element_type_string, core::static_shape{3}, texts.data());
  auto s2 =
      std::make_shared<graph::constant_node>(core::element_type_string, core::static_shape{3}, texts.data());
  auto m = graph::model::construct_results_parameters(
      {graph::make_result_node(s1->output_port(0)), graph::make_result_node(s2->output_port(0))}, {});
  auto w = write(*m);
  // The packed form: the count, offset 0, the end offset of every text, then the bytes.
  const std::string one = le32(3) + le32(0) + le32(2) + le32(2) + le32(5) + "abcde";
  // Both constants hold the same texts, yet the block appears twice. Numeric constants with equal
  // bytes share one block instead.
  EXPECT_EQ(w->weights, one + one);
  std::vector<std::pair<int, int>> ranges;
  for (pugi::xml_node layer : w->doc.child("net").child("layers").children("layer")) {
    pugi::xml_node data = layer.child("data");
    // Layers without an offset, such as the results, have no bytes in the weights. A missing data
    // element is covered as well, since its attributes read as absent.
    if (!data.attribute("offset")) continue;
    ranges.emplace_back(data.attribute("offset").as_int(), data.attribute("size").as_int());
  }
  // One block takes 5 * 4 bytes of numbers and 5 of text, 25 in all. The second starts at 25, so
  // blocks are not aligned to four bytes.
  const int size = static_cast<int>(one.size());
  EXPECT_EQ(ranges, (std::vector<std::pair<int, int>>{{0, size}, {size, size}}));
}

// A windowed test class: a padding mode and two padding lists.
class windowed_test_op : public graph::node_base {
 public:
  explicit windowed_test_op(const graph::output_port_list& inputs) : graph::node_base(inputs, 1) {
    run_validation();
  }
  static const core::type_info_record& type_info() {
    static const core::type_info_record record("windowed_test", "test1", &graph::common_op_type_info());
    return record;
  }
  const core::type_info_record& node_type_info() const override { return type_info(); }
  void validate_node() override { set_output_type(0, input_element_type(0), input_partial_shape(0)); }
  // The constructor takes just the inputs, so the public fields have to be copied by hand.
  // Otherwise a clone would fall back to mode 0 and the default paddings.
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override {
    auto copy = std::make_shared<windowed_test_op>(inputs);
    copy->mode = mode;
    copy->begin = begin;
    copy->end = end;
    return copy;
  }
  bool visit_attributes(core::attribute_visitor& v) override {
    // The adapters refer to the fields directly and live until the end of the visit, so the
    // visitor sees the current values. Fields set after construction, as the padding test does
    // with mode, are therefore written too.
    core::field_attribute_adapter<std::int32_t> m(mode);
    v.on_other_adapter("mode", m);
    core::field_attribute_adapter<std::vector<std::int64_t>> b(begin), e(end);
    v.on_int64_list_adapter("begin", b);
    v.on_int64_list_adapter("end", e);
    return true;
  }
  std::int32_t mode = 0;
  // The two lists differ in length on purpose of the checks: begin has one entry and end has two,
  // so zeros of the wrong length would be seen.
  std::vector<std::int64_t> begin = {1};
  std::vector<std::int64_t> end = {2, 3};
};

class XmlWriterPadding : public ::testing::Test {
 protected:
  // Describes the test class to the writer through callbacks: how to read its mode, how long its
  // lists are and how to replace them. The casts are to references, so a node of another class
  // would raise std::bad_cast instead of being misread.
  void SetUp() override {
    windowed_class_entry entry;
    entry.record = &windowed_test_op::type_info();
    entry.padding_mode = [](const graph::node_base& n) {
      return dynamic_cast<const windowed_test_op&>(n).mode;
    };
    entry.begin_length = [](const graph::node_base& n) {
      return dynamic_cast<const windowed_test_op&>(n).begin.size();
    };
    entry.end_length = [](const graph::node_base& n) {
      return dynamic_cast<const windowed_test_op&>(n).end.size();
    };
    entry.set_begin = [](graph::node_base& n, const std::vector<std::int64_t>& v) {
      dynamic_cast<windowed_test_op&>(n).begin = v;
    };
    entry.set_end = [](graph::node_base& n, const std::vector<std::int64_t>& v) {
      dynamic_cast<windowed_test_op&>(n).end = v;
    };
    // The table is shared by the whole program. TearDown removes its last entry, so a test using
    // this fixture must not leave further entries behind.
    windowed_class_table().push_back(entry);
  }
  void TearDown() override { windowed_class_table().pop_back(); }
};

TEST_F(XmlWriterPadding, ListedModesShowZeroPaddingsAndTheModelKeepsItsValues) {
  struct padding_case {
    std::int32_t mode;
    const char* begin;
    const char* end;
  };
  // Mode 0 is not a listed mode and keeps 1 and 2, 3. For modes 1 to 3 both lists are written as
  // zeros of their own length: one for begin, two for end.
  const std::vector<padding_case> cases = {
      {0, "1", "2, 3"}, {1, "0", "0, 0"}, {2, "0", "0, 0"}, {3, "0", "0, 0"}};
  for (const padding_case& c : cases) {
    auto p = input();
    auto op = std::make_shared<windowed_test_op>(graph::output_port_list{p->output_port(0)});
    op->mode = c.mode;
    auto m = graph::model::construct_results_parameters({graph::make_result_node(op->output_port(0))}, {p});
    const std::int32_t id = assign_layer_ids(*m).at(op.get());
    auto w = write(*m);
    pugi::xml_node data = w->doc.child("net").child("layers").find_child_by_attribute(
        "layer", "id", std::to_string(id).c_str());
    data = data.child("data");
    EXPECT_STREQ(data.attribute("begin").value(), c.begin) << c.mode;
    EXPECT_STREQ(data.attribute("end").value(), c.end) << c.mode;
    // The zeros may appear in the written view alone; the op in the model must still hold what it
    // had before.
    EXPECT_EQ(op->begin, (std::vector<std::int64_t>{1}));
    EXPECT_EQ(op->end, (std::vector<std::int64_t>{2, 3}));
  }
  // Nodes of other classes are shown as they are.
  auto p = input();
  testing::attribute_free_op other(graph::output_port_list{p->output_port(0)}, 1);
  node_write_view view = normalize_node_for_writing(&other);
  // For a class outside the table the view points at the original node and holds no copy, so
  // nothing is cloned and the node must stay alive while the view is used.
  EXPECT_EQ(view.node, &other);
  EXPECT_FALSE(view.copy);
}

// The real windowed operations: a convolution [1,1,5,5] * [1,1,3,3] and poolings over [1,1,5,5]
// with derived (same-size) or no paddings are written with zero paddings, whatever the shape
// inference derived; explicit paddings are written as they are. The model keeps its values.
TEST(XmlWriterWindowedOperations, DerivedPaddingsAreWrittenAsZeros) {
  using ops::padding_mode;
  struct windowed_case {
    const char* what;
    std::function<graph::node_ptr(const graph::output_port&)> make;
    const char* begin;
    const char* end;
  };
  // Makes a new 3x3 filter on each call, so the models of the separate cases do not share a
  // constant.
  const auto filter = [] {
    return std::make_shared<graph::constant_node>(core::element_type_f32, core::static_shape{1, 1, 3, 3},
                                                  std::vector<float>(9, 1.0f));
  };
  // Returns a function and not a node, because the input port exists only once the loop has made
  // x. Everything is captured by value, so the stored function stays usable after this call. The
  // same list serves as begin and end paddings.
  const auto convolution = [filter](padding_mode mode, std::vector<std::int64_t> pads) {
    return [filter, mode, pads](const graph::output_port& x) -> graph::node_ptr {
      return ops::make_convolution_op(x, filter()->output_port(0), {1, 1}, pads, pads, {1, 1}, mode);
    };
  };
  const auto average = [](padding_mode mode) {
    return [mode](const graph::output_port& x) -> graph::node_ptr {
      return ops::make_average_pool_op_v1(x, {1, 1}, {0, 0}, {0, 0}, {3, 3}, true,
                                          ops::pool_rounding_type::floor, mode);
    };
  };
  // The 2x2 window over 5 elements with stride 1 needs one padded element per dimension to keep
  // the size, so the same_lower case cannot come out as zeros by its arithmetic.
  const auto maximum = [](padding_mode mode) {
    return [mode](const graph::output_port& x) -> graph::node_ptr {
      return std::make_shared<ops::max_pool_op>(x, ops::pool_size_list{1, 1}, ops::pool_size_list{0, 0},
                                                ops::pool_size_list{0, 0}, ops::pool_size_list{2, 2},
                                                ops::pool_rounding_type::floor, mode);
    };
  };
  // Three situations are covered. For the same-size modes, inference derives paddings that must
  // not be written. The valid convolution is even given {2, 2} and still shows zeros. Explicit {1,
  // 2} must come through unchanged, which proves that the zeros depend on the mode.
  const windowed_case cases[] = {
      {"convolution same_upper", convolution(padding_mode::same_upper, {0, 0}), "0, 0", "0, 0"},
      {"convolution valid", convolution(padding_mode::valid, {2, 2}), "0, 0", "0, 0"},
      {"convolution explicit", convolution(padding_mode::explicit_pads, {1, 2}), "1, 2", "1, 2"},
      {"average pooling same_upper", average(padding_mode::same_upper), "0, 0", "0, 0"},
      {"average pooling valid", average(padding_mode::valid), "0, 0", "0, 0"},
      {"max pooling same_lower", maximum(padding_mode::same_lower), "0, 0", "0, 0"},
      {"max pooling valid", maximum(padding_mode::valid), "0, 0", "0, 0"},
  };
  for (const windowed_case& c : cases) {
    SCOPED_TRACE(c.what);
    auto x = graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_text("[1,1,5,5]"));
    graph::node_ptr op = c.make(x->output_port(0));
    auto m = graph::model::construct_results_parameters({graph::make_result_node(op->output_port(0))}, {x});
    // Taken before writing, so the check after it can tell whether the writer disturbed the
    // inferred shape of the model's own node.
    const std::string shape_before = core::partial_shape_to_text(op->output_partial_shape(0));
    const std::int32_t id = assign_layer_ids(*m).at(op.get());
    auto w = write(*m);
    pugi::xml_node layer = w->doc.child("net").child("layers").find_child_by_attribute(
        "layer", "id", std::to_string(id).c_str());
    EXPECT_STREQ(layer.child("data").attribute("pads_begin").value(), c.begin);
    EXPECT_STREQ(layer.child("data").attribute("pads_end").value(), c.end);
    // The output shape is the model's, not one of the zero-padded copy.
    EXPECT_EQ(core::partial_shape_to_text(op->output_partial_shape(0)), shape_before);
  }
  // The convolution of the model keeps the paddings its shape inference derived.
  auto x = graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_text("[1,1,5,5]"));
  // The cast to the concrete class is needed to read the paddings, which the general node pointer
  // does not offer. The first call picks the settings and the second builds the node on x.
  auto same = std::dynamic_pointer_cast<ops::convolution_op>(
      convolution(padding_mode::same_upper, {0, 0})(x->output_port(0)));
  ASSERT_TRUE(same);
  auto m = graph::model::construct_results_parameters({graph::make_result_node(same->output_port(0))}, {x});
  auto w = write(*m);
  // A 3x3 filter with stride 1 needs 3 - 1 = 2 padded elements per dimension to keep the size 5,
  // split as 1 before and 1 after. These must survive the write although the file shows zeros.
  EXPECT_EQ(same->padding_begin(), (ops::padding_list{1, 1}));
  EXPECT_EQ(same->padding_end(), (ops::padding_list{1, 1}));
  EXPECT_EQ(core::partial_shape_to_text(same->output_partial_shape(0)), "[1,1,5,5]");
  // The table holds the four modes; explicit paddings are not among them.
  const std::set<std::int32_t> modes(padding_mode_table().begin(), padding_mode_table().end());
  EXPECT_EQ(modes, (std::set<std::int32_t>{1, 2, 3}));
}

// An operation holding one model under a given attribute name.
class body_op : public graph::node_base {
 public:
  // The attribute name is chosen per instance, so the test can offer the writer one name that it
  // accepts for a body and one that it refuses.
  body_op(const graph::output_port_list& inputs, std::shared_ptr<graph::model> body, std::string name)
      : graph::node_base(inputs, 1), body_(std::move(body)), name_(std::move(name)) {
    run_validation();
  }
  static const core::type_info_record& type_info() {
    static const core::type_info_record record("body_test", "test1", &graph::common_op_type_info());
    return record;
  }
  const core::type_info_record& node_type_info() const override { return type_info(); }
  void validate_node() override { set_output_type(0, input_element_type(0), input_partial_shape(0)); }
  // The clone holds the same body through the shared pointer; the inner model itself is not
  // duplicated.
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override {
    return std::make_shared<body_op>(inputs, body_, name_);
  }
  bool visit_attributes(core::attribute_visitor& v) override {
    visit_model_attribute(v, name_, body_);
    return true;
  }

 private:
  std::shared_ptr<graph::model> body_;
  std::string name_;
};

TEST(XmlWriterBodies, ABodyIsANestedModelWithoutNameOrVersion) {
  auto inner_in = input();
  // The inner constant has the same values as the outer one made below, which lets the weights
  // size show whether blocks are shared across the boundary between model and body.
  auto inner_const = std::make_shared<graph::constant_node>(core::element_type_f32, core::static_shape{2},
                                                            std::vector<float>{4, 5});
  auto inner =
      graph::model::construct_results_parameters({graph::make_result_node(inner_in->output_port(0)),
                                                  graph::make_result_node(inner_const->output_port(0))},
                                                 {inner_in}, "inner");
  auto p = input();
  auto outer_const = std::make_shared<graph::constant_node>(core::element_type_f32, core::static_shape{2},
                                                            std::vector<float>{4, 5});
  auto op = std::make_shared<body_op>(graph::output_port_list{p->output_port(0), outer_const->output_port(0)},
                                      inner, "then_body");
  auto m = graph::model::construct_results_parameters({graph::make_result_node(op->output_port(0))}, {p});
  const std::int32_t id = assign_layer_ids(*m).at(op.get());
  auto w = write(*m);
  pugi::xml_node layer =
      w->doc.child("net").child("layers").find_child_by_attribute("layer", "id", std::to_string(id).c_str());
  // The body is a child of the layer, named after the attribute, and not part of the data element.
  // Since it is the op's sole attribute, no data element is written.
  pugi::xml_node body = layer.child("then_body");
  ASSERT_TRUE(body);
  // The inner model does have a name, "inner", so its absence here comes from the writer and not
  // from an empty name.
  EXPECT_FALSE(body.attribute("name"));
  EXPECT_FALSE(body.attribute("version"));
  EXPECT_TRUE(body.child("layers").child("layer"));
  EXPECT_TRUE(body.child("edges"));
  EXPECT_FALSE(layer.child("data"));
  // The body's constant shares the outer constant's block.
  EXPECT_EQ(w->weights.size(), 8u);

  // The same body under the name "inner_model" must be refused with an error and not silently left
  // out. The name is the relevant change, as the then_body case has just written this inner model.
  auto bad = std::make_shared<body_op>(graph::output_port_list{p->output_port(0)}, inner, "inner_model");
  auto m2 = graph::model::construct_results_parameters({graph::make_result_node(bad->output_port(0))}, {p});
  std::ostringstream d, wt;
  EXPECT_THROW(serialize_model_xml(d, wt, *m2, 0, false), core::general_error);
}

}  // namespace
}  // namespace inferium::transformations
