// Round trip of an operation with numbered bodies ("body3", "body4"): each body keeps its own port
// map and back edges, so a merged input of one body and an invariant input of the other that
// read the body parameter of the same layer id come back as they were written. Files written with
// one back-edges element for every body still read where the edges can be told apart.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "inferium/core/attribute_adapters.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model_evaluation.hpp"
#include "inferium/graph/op_type_info.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
#include "inferium/ops/framework/body_attribute_adapters.hpp"
#include "inferium/ops/framework/op_type_addon.hpp"
#include "inferium/ops/reference/loop_body_evaluation.hpp"
#include "model_files.hpp"

namespace inferium::model_reader {
namespace {

using model_ptr = std::shared_ptr<graph::model>;

// An operation with numbered bodies that it runs `iterations` times each, one after the other:
// merged parameters take their result of the previous iteration, invariant ones keep the
// operation's input; each output is a body result after the last iteration.
class numbered_bodies_op final : public graph::node_base, public ops::body_owner_part {
 public:
  numbered_bodies_op() : ops::body_owner_part(0) {}
  numbered_bodies_op(const graph::output_port_list& inputs, std::vector<std::int64_t> numbers,
                     std::uint64_t output_count)
      : graph::node_base(inputs, output_count),
        ops::body_owner_part(numbers.size()),
        numbers_(std::move(numbers)) {}

  static const core::type_info_record& type_info() {
    static const core::type_info_record record("numbered_bodies_test", "test_ops",
                                               &graph::common_op_type_info());
    return record;
  }
  const core::type_info_record& node_type_info() const override { return type_info(); }

  void validate_node() override {
    std::uint64_t outputs = 0;
    for (const auto& list : output_descriptions()) outputs += list.size();
    set_output_count(outputs);
    for (std::uint64_t k = 0; k < outputs; ++k)
      set_output_type(k, input_element_type(0), input_partial_shape(0));
  }
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override {
    auto copy = std::make_shared<numbered_bodies_op>(inputs, numbers_, output_count());
    copy->bodies() = bodies();
    copy->input_descriptions() = input_descriptions();
    copy->output_descriptions() = output_descriptions();
    copy->iterations_ = iterations_;
    copy->run_validation();
    return copy;
  }

  bool visit_attributes(core::attribute_visitor& visitor) override {
    core::visit_int64_field(visitor, "iterations", iterations_);
    core::visit_int64_list_field(visitor, "numbers", numbers_);
    // A default-made operation learns its bodies from the numbers just read.
    if (body_count() != numbers_.size()) {
      bodies().resize(numbers_.size());
      input_descriptions().resize(numbers_.size());
      output_descriptions().resize(numbers_.size());
    }
    for (std::size_t b = 0; b < numbers_.size(); ++b) {
      const std::string n = std::to_string(numbers_[b]);
      ops::visit_body_model_attribute(visitor, "body" + n, bodies()[b]);
      ops::visit_input_description_list(visitor, "input_descriptions" + n, input_descriptions()[b]);
      ops::visit_output_description_list(visitor, "output_descriptions" + n, output_descriptions()[b]);
    }
    return true;
  }

  bool has_evaluate() const override { return true; }
  bool evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const override {
    core::property_map context;
    for (std::size_t b = 0; b < body_count(); ++b) {
      graph::model& body = *bodies()[b];
      graph::tensor_list parameters(body.parameters().size());
      for (const auto& d : input_descriptions()[b])
        parameters.at(d->body_parameter_index) = inputs.at(d->input_index);
      graph::tensor_list results;
      for (std::int64_t i = 0; i < iterations_; ++i) {
        ops::body_model_evaluate(body, results, parameters, context);
        for (const auto& d : input_descriptions()[b]) {
          if (const auto* merged = dynamic_cast<const ops::merged_input_description*>(d.get()))
            parameters.at(merged->body_parameter_index) = results.at(merged->body_result_index);
        }
      }
      for (const auto& d : output_descriptions()[b])
        core::tensor_handle_copy_into(results.at(d->body_result_index), outputs.at(d->output_index));
    }
    return true;
  }

  std::int64_t iterations_ = 1;

 private:
  std::vector<std::int64_t> numbers_;
};

// A body p -> p + 1 -> result; both bodies have this shape, so their layers have the same ids.
model_ptr add_one_body() {
  auto p = graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_text("[2]"));
  auto one = std::make_shared<graph::constant_node>(core::element_type_f32, core::static_shape{2},
                                                    std::vector<float>{1.0f, 1.0f});
  auto sum = ops::make_element_wise_add_op(p->output_port(0), one->output_port(0), core::broadcast_spec{});
  return graph::model::construct_results_parameters({graph::make_result_node(sum->output_port(0))}, {p});
}

// body3 merges its result back into its parameter; body4 reads the input unchanged. Over three
// iterations output 0 is x + 3 and output 1 is x + 1. With `only_first`, body3 alone.
model_ptr numbered_bodies_model(bool only_first = false) {
  auto x = graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_text("[2]"));
  x->set_given_name("x");
  const std::vector<std::int64_t> numbers =
      only_first ? std::vector<std::int64_t>{3} : std::vector<std::int64_t>{3, 4};
  auto op = std::make_shared<numbered_bodies_op>(graph::output_port_list{x->output_port(0)}, numbers,
                                                 numbers.size());
  op->iterations_ = 3;
  op->bodies()[0] = add_one_body();
  op->input_descriptions()[0] = {std::make_shared<ops::merged_input_description>(0, 0, 0)};
  op->output_descriptions()[0] = {std::make_shared<ops::body_output_description>(0, 0)};
  if (!only_first) {
    op->bodies()[1] = add_one_body();
    op->input_descriptions()[1] = {std::make_shared<ops::invariant_input_description>(0, 0)};
    op->output_descriptions()[1] = {std::make_shared<ops::body_output_description>(0, 1)};
  }
  op->run_validation();
  graph::result_list results;
  for (std::uint64_t k = 0; k < op->output_count(); ++k)
    results.push_back(graph::make_result_node(op->output_port(k)));
  return graph::model::construct_results_parameters(results, {x}, "numbered_bodies");
}

model_ptr read_with_the_op(const std::string& path) {
  host::model_reader_registry registry;
  const std::vector<core::any_value> inputs{core::any_value(path)};
  auto reader = registry.find_model_reader(inputs);
  if (!reader) throw std::runtime_error("no reader accepts the input");
  reader->add_addon(std::make_shared<ops::op_type_addon>(
      "numbered_bodies_test", "test_ops", [] { return std::make_unique<numbered_bodies_op>(); }));
  return reader->convert(reader->load(inputs));
}

std::shared_ptr<numbered_bodies_op> the_op(const model_ptr& m) {
  for (const graph::node_ptr& node : m->ordered_nodes()) {
    if (auto op = std::dynamic_pointer_cast<numbered_bodies_op>(node)) return op;
  }
  return nullptr;
}

std::vector<float> evaluate(const model_ptr& m, std::vector<float> x) {
  graph::tensor_list results(m->result_count());
  core::property_map context;
  graph::model_evaluate(*m, results, {core::tensor_handle_wrap_memory(core::element_type_f32, {2}, x.data())},
                        context);
  std::vector<float> values;
  for (const core::tensor_handle& t : results) {
    const auto* data = static_cast<const float*>(core::tensor_handle_data(t));
    values.insert(values.end(), data, data + 2);
  }
  return values;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The file of `text` with the weights of `written` beside it.
std::string changed_file(const testing::temp_folder& folder, const std::string& written,
                         const std::string& text) {
  const std::string path = folder / "changed.xml";
  testing::write_text(path, text);
  testing::write_text(testing::weights_path_of(path), testing::read_text(testing::weights_path_of(written)));
  return path;
}

TEST(NumberedBodiesRoundTrip, EachBodyKeepsItsOwnBackEdges) {
  testing::temp_folder folder;
  const model_ptr original = numbered_bodies_model();
  // Values by hand: three additions of one through body3's merged parameter, one through body4's.
  EXPECT_EQ(evaluate(original, {0.5f, -2.0f}), (std::vector<float>{3.5f, 1.0f, 1.5f, -1.0f}));

  const std::string first = testing::write_model(original, folder, "first");
  const std::string text = testing::read_text(first);
  // The two bodies' parameters have the same layer id; body3's edge is in its own element.
  EXPECT_NE(text.find("<back_edges3>"), std::string::npos) << text;
  EXPECT_EQ(text.find("<back_edges>"), std::string::npos) << text;
  EXPECT_EQ(text.find("<back_edges4>"), std::string::npos) << text;

  const model_ptr read = read_with_the_op(first);
  ASSERT_TRUE(read);
  auto op = the_op(read);
  ASSERT_NE(op, nullptr);
  ASSERT_EQ(op->body_count(), 2u);
  ASSERT_EQ(op->input_descriptions()[0].size(), 1u);
  ASSERT_EQ(op->input_descriptions()[1].size(), 1u);
  EXPECT_NE(dynamic_cast<const ops::merged_input_description*>(op->input_descriptions()[0][0].get()),
            nullptr);
  EXPECT_NE(dynamic_cast<const ops::invariant_input_description*>(op->input_descriptions()[1][0].get()),
            nullptr);
  EXPECT_EQ(op->output_descriptions()[1].at(0)->output_index, 1u);
  EXPECT_EQ(evaluate(read, {0.5f, -2.0f}), (std::vector<float>{3.5f, 1.0f, 1.5f, -1.0f}));
  EXPECT_EQ(testing::read_text(testing::write_model(read, folder, "second")), text);
}

TEST(NumberedBodiesRoundTrip, SharedBackEdgesOfOlderFilesReadWhereTheyAreUnambiguous) {
  testing::temp_folder folder;
  // One numbered body: its edges in the shared element are its own.
  {
    const std::string written = testing::write_model(numbered_bodies_model(true), folder, "one");
    const std::string older = replaced(testing::read_text(written), "back_edges3", "back_edges");
    ASSERT_NE(older.find("<back_edges>"), std::string::npos);
    const model_ptr read = read_with_the_op(changed_file(folder, written, older));
    auto op = the_op(read);
    ASSERT_NE(op, nullptr);
    EXPECT_NE(dynamic_cast<const ops::merged_input_description*>(op->input_descriptions()[0].at(0).get()),
              nullptr);
    EXPECT_EQ(evaluate(read, {0.5f, -2.0f}), (std::vector<float>{3.5f, 1.0f}));
  }
  // Two bodies whose parameters and results have the same ids: the shared edge could be either's.
  {
    const std::string written = testing::write_model(numbered_bodies_model(), folder, "two");
    const std::string older = replaced(testing::read_text(written), "back_edges3", "back_edges");
    try {
      read_with_the_op(changed_file(folder, written, older));
      ADD_FAILURE() << "an ambiguous shared back edge was read";
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find("could belong to 'body3' or to 'body4'"), std::string::npos)
          << e.what();
    }
  }
}

}  // namespace
}  // namespace inferium::model_reader
