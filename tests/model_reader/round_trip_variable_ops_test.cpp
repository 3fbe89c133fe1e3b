// Round trip of the reading and writing operations that hold their state variable: the XML names
// a variable by its identifier, and the model read back holds one variable per identifier, shared
// by every operation of that identifier and listed among the model's state variables, with the
// type and shape its reader declared.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "inferium/core/tensor.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model_evaluation.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/host/readers/reader_errors.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
#include "inferium/ops/state/variable_ops.hpp"
#include "model_files.hpp"

namespace inferium::model_reader {
namespace {

using model_ptr = std::shared_ptr<graph::model>;
using testing::read_text;
using testing::temp_folder;

std::shared_ptr<graph::state_variable> make_variable(const char* shape, core::element_type type,
                                                     const char* id) {
  return std::make_shared<graph::state_variable>(
      graph::state_variable{core::partial_shape_from_text(shape), type, id});
}

std::shared_ptr<graph::graph_input_node> input(const char* shape, const char* name) {
  auto p = graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_text(shape));
  p->set_given_name(name);
  return p;
}

// x -> read "acc" (initially x) -> r; r + x is written back. Results: r, r + x.
model_ptr accumulator() {
  auto x = input("[3]", "x");
  auto acc = make_variable("[3]", core::element_type_f32, "acc");
  auto read = std::make_shared<ops::variable_read_op_v6>(x->output_port(0), acc);
  read->set_given_name("read_acc");
  auto sum = ops::make_element_wise_add_op(read->output_port(0), x->output_port(0));
  auto write = std::make_shared<ops::variable_write_op_v6>(sum->output_port(0), acc);
  write->set_given_name("write_acc");
  return graph::model::construct_results_parameters(
      {graph::make_result_node(read->output_port(0)), graph::make_result_node(write->output_port(0))}, {x},
      "accumulator");
}

// The writer of "late" depends only on y, while its reader waits for x + x: reading the layers in
// dependency order meets the writer first. The variable "late" has a partly dynamic shape.
model_ptr writer_before_reader() {
  auto x = input("[4,2]", "x");
  auto y = input("[4,2]", "y");
  auto late = make_variable("[?,2]", core::element_type_f32, "late");
  auto write = std::make_shared<ops::variable_write_op_v6>(y->output_port(0), late);
  write->set_given_name("write_late");
  auto twice = ops::make_element_wise_add_op(x->output_port(0), x->output_port(0));
  auto read = std::make_shared<ops::variable_read_op_v6>(twice->output_port(0), late);
  read->set_given_name("read_late");
  return graph::model::construct_results_parameters(
      {graph::make_result_node(read->output_port(0)), graph::make_result_node(write->output_port(0))}, {x, y},
      "late");
}

// The operation the result reads (through the named node for the writers, whose result reads
// the writer itself).
std::shared_ptr<graph::state_access_interface> access_of(const graph::node_ptr& node) {
  return std::dynamic_pointer_cast<graph::state_access_interface>(node);
}

struct read_pair {
  std::shared_ptr<graph::state_access_interface> reader;
  std::shared_ptr<graph::state_access_interface> writer;
};

// The reader and writer of a read model whose results are (read, write).
read_pair pair_of(const model_ptr& m) {
  return {access_of(m->results()[0]->input_source_node(0)), access_of(m->results()[1]->input_source_node(0))};
}

core::tensor_handle f32(const std::vector<float>& data, core::static_shape shape) {
  core::tensor_handle t =
      core::tensor_handle_allocate(core::element_type_f32, shape, core::make_default_allocator());
  std::memcpy(core::tensor_handle_data(t), data.data(), data.size() * sizeof(float));
  return t;
}

std::vector<float> floats_of(const core::tensor_handle& t) {
  const float* p = static_cast<const float*>(core::tensor_handle_data(t));
  return std::vector<float>(p, p + core::tensor_handle_element_count(t));
}

TEST(RoundTripVariables, TheXmlNamesTheVariableByItsIdentifier) {
  temp_folder folder;
  const std::string xml = read_text(testing::write_model(accumulator(), folder, "m"));
  // Both the reader and the writer name it; only the reader declares type and shape.
  std::size_t count = 0;
  for (std::size_t at = xml.find("variable_id=\"acc\""); at != std::string::npos;
       at = xml.find("variable_id=\"acc\"", at + 1))
    ++count;
  EXPECT_EQ(count, 2u) << xml;
  EXPECT_NE(xml.find("variable_type=\"f32\""), std::string::npos) << xml;
  EXPECT_NE(xml.find("variable_shape=\"3\""), std::string::npos) << xml;
}

TEST(RoundTripVariables, ReaderAndWriterShareOneVariableOfTheModel) {
  temp_folder folder;
  const std::string first = testing::write_model(accumulator(), folder, "first");
  const model_ptr read = testing::read_model_file(first);
  ASSERT_TRUE(read);
  ASSERT_EQ(read->state_variables().size(), 1u);
  const std::shared_ptr<graph::state_variable> variable = read->state_variables()[0];
  ASSERT_TRUE(variable);
  EXPECT_EQ(variable->identifier, "acc");
  EXPECT_EQ(variable->type, core::element_type_f32);
  EXPECT_EQ(variable->shape, core::partial_shape_from_text("[3]"));

  const read_pair ops = pair_of(read);
  ASSERT_TRUE(ops.reader && ops.writer);
  EXPECT_EQ(ops.reader->state_access_variable(), variable);
  EXPECT_EQ(ops.writer->state_access_variable(), variable);

  // Writing the read model again gives the same files.
  const std::string second = testing::write_model(read, folder, "second");
  EXPECT_EQ(read_text(second), read_text(first));
}

TEST(RoundTripVariables, TheReadModelKeepsItsStateFromOneEvaluationToTheNext) {
  temp_folder folder;
  const model_ptr read = testing::read_model_file(testing::write_model(accumulator(), folder, "m"));
  ASSERT_TRUE(read);
  core::property_map context;
  // Run 1 reads the initial value x and writes r + x; run 2 reads that sum.
  const std::vector<std::vector<float>> feeds = {{1, 2, 3}, {10, 20, 30}};
  const std::vector<std::vector<std::vector<float>>> want = {{{1, 2, 3}, {2, 4, 6}},
                                                             {{2, 4, 6}, {12, 24, 36}}};
  for (std::size_t run = 0; run < feeds.size(); ++run) {
    graph::tensor_list outputs(2);
    graph::model_evaluate(*read, outputs, {f32(feeds[run], {3})}, context);
    EXPECT_EQ(floats_of(outputs[0]), want[run][0]) << "run " << run;
    EXPECT_EQ(floats_of(outputs[1]), want[run][1]) << "run " << run;
  }
}

TEST(RoundTripVariables, AWriterReadBeforeItsReaderGetsTheSameVariable) {
  temp_folder folder;
  const std::string first = testing::write_model(writer_before_reader(), folder, "first");
  const model_ptr read = testing::read_model_file(first);
  ASSERT_TRUE(read);
  ASSERT_EQ(read->state_variables().size(), 1u);
  const std::shared_ptr<graph::state_variable> variable = read->state_variables()[0];
  EXPECT_EQ(variable->identifier, "late");
  EXPECT_EQ(variable->type, core::element_type_f32);
  EXPECT_EQ(variable->shape, core::partial_shape_from_text("[?,2]"));
  const read_pair ops = pair_of(read);
  ASSERT_TRUE(ops.reader && ops.writer);
  EXPECT_EQ(ops.reader->state_access_variable(), variable);
  EXPECT_EQ(ops.writer->state_access_variable(), variable);
  EXPECT_EQ(read->output(0).partial_shape(), core::partial_shape_from_text("[?,2]"));
  EXPECT_EQ(read->output(1).partial_shape(), core::partial_shape_from_text("[4,2]"));
  const std::string second = testing::write_model(read, folder, "second");
  EXPECT_EQ(read_text(second), read_text(first));
}

TEST(RoundTripVariables, TwoModelsReadFromOneFileHaveVariablesOfTheirOwn) {
  temp_folder folder;
  const std::string path = testing::write_model(accumulator(), folder, "m");
  const model_ptr a = testing::read_model_file(path);
  const model_ptr b = testing::read_model_file(path);
  ASSERT_EQ(a->state_variables().size(), 1u);
  ASSERT_EQ(b->state_variables().size(), 1u);
  EXPECT_NE(a->state_variables()[0], b->state_variables()[0]);
}

TEST(RoundTripVariables, AWriterWithoutItsIdentifierIsRefused) {
  temp_folder folder;
  const std::string path = testing::write_model(accumulator(), folder, "m");
  std::string xml = read_text(path);
  // Drop the identifier of the second layer that names it (the writer's or the reader's).
  const std::size_t first = xml.find("variable_id=\"acc\"");
  const std::size_t second = xml.find("variable_id=\"acc\"", first + 1);
  ASSERT_NE(second, std::string::npos);
  xml.erase(second, std::strlen("variable_id=\"acc\""));
  testing::write_text(path, xml);
  try {
    testing::read_model_file(path);
    FAIL() << "a layer without its variable's identifier was read";
  } catch (const host::reader_malformed_error& e) {
    EXPECT_NE(std::string(e.what()).find("variable_id"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace inferium::model_reader
