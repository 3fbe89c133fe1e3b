// Reading models through the dispatcher: the parameter lists handed to the readers, reading from
// a file, from text with a weights tensor and from memory blocks, operation types handed to the
// reader as extensions (a body-owning one among them), the error of an input no reader takes,
// and the fix-ups of legacy models.

#include "inferium/dispatcher/model_reading.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "inferium/core/tensor.hpp"
#include "inferium/core/value_adapter.hpp"
#include "inferium/dispatcher/engine_core.hpp"
#include "inferium/dispatcher/legacy_boundary_types.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model_evaluation.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/host/readers/model_input_values.hpp"
#include "inferium/ops/conversion/conversion_op.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
#include "inferium/ops/comparison/equality_op.hpp"
#include "inferium/ops/framework/op_type_addon.hpp"
#include "inferium/transformations/xml/xml_attribute_writer.hpp"
#include "inferium/transformations/xml/xml_model_write_step.hpp"

namespace inferium::dispatcher {
namespace {

// Gives a test a folder of its own and deletes it with its content when the test ends, also when
// an assertion leaves the test early.
class temp_folder {
 public:
  temp_folder() {
    // The six X characters are required by mkdtemp, which overwrites them in place to form a
    // unique name. That is why the pattern is a modifiable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "inferium-reading-XXXXXX").string();
    // mkdtemp returns null when it can't create the folder, and path_ is then left empty.
    path_ = ::mkdtemp(pattern.data()) ? pattern : std::string();
  }
  ~temp_folder() {
    // With an error code the removal reports failure instead of throwing; an exception leaving a
    // destructor would end the whole test program.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string read_text(const std::string& path) {
  // Binary mode, because the same helper reads weights files and serves for byte-by-byte
  // comparison.
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Writes the model's text to the path and its weights to a file beside it, which bin_of finds.
// Returning the path lets a test write and keep the name in one line.
std::string write(const model_ptr& m, const std::string& path) {
  transformations::xml_model_write_step(path, "", 0).run_on_model(m);
  return path;
}

// Swaps the last three characters, so "dir/m.xml" becomes "dir/m.bin". The name must therefore end
// in a three-letter extension.
std::string bin_of(const std::string& xml) { return xml.substr(0, xml.size() - 3) + "bin"; }

// x + [0.25, -4] -> out.
model_ptr sample_model() {
  auto x = graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_text("[2]"));
  x->set_given_name("x");
  // Both constants are exact in binary floating point, so the tests can compare results with plain
  // equality.
  auto c = std::make_shared<graph::constant_node>(core::element_type_f32, core::static_shape{2},
                                                  std::vector<float>{0.25f, -4.0f});
  auto sum = ops::make_element_wise_add_op(x->output_port(0), c->output_port(0));
  return graph::model::construct_results_parameters({graph::make_result_node(sum->output_port(0))}, {x},
                                                    "sample");
}

// Evaluates a model with one input and one output of two floats each. The vector is taken by value
// because the input tensor wraps its memory directly and needs a buffer that lives through the
// evaluation.
std::vector<float> run(const model_ptr& m, std::vector<float> x) {
  graph::tensor_list outputs(1);
  core::property_map context;
  graph::model_evaluate(*m, outputs, {core::tensor_handle_wrap_memory(core::element_type_f32, {2}, x.data())},
                        context);
  const float* data = static_cast<const float*>(core::tensor_handle_data(outputs[0]));
  // Copied out here, since the memory belongs to the output tensor and goes away with it on
  // return.
  return std::vector<float>(data, data + 2);
}

TEST(FileReaderInputs, PathsAsWideTextThenTheMappingFlagLast) {
  const auto with_weights = file_reader_inputs("m.xml", "w.bin", false);
  ASSERT_EQ(with_weights.size(), 3u);
  EXPECT_EQ(core::any_as_wide_text(with_weights[0]), u"m.xml");
  EXPECT_EQ(core::any_as_wide_text(with_weights[1]), u"w.bin");
  EXPECT_FALSE(with_weights[2].as<bool>());
  // Without a weights path the list is one entry shorter and the flag moves from index 2 to 1, so
  // a reader must look for it at the end and not at a fixed index.
  const auto without = file_reader_inputs("m.xml", "", true);
  ASSERT_EQ(without.size(), 2u);
  EXPECT_TRUE(without[1].as<bool>());
}

TEST(ModelReading, FromFileThroughTheCore) {
  temp_folder folder;
  const std::string xml = write(sample_model(), folder / "m.xml");
  core_handle core = core_create("");
  // Covers two ways to the same weights: mapped, with the reader left to find the file, and
  // unmapped, with the file named. Both must give 1 + 0.25 = 1.25 and 2 - 4 = -2.
  for (bool mapping : {true, false}) {
    model_ptr m = load_model_from_file(xml, mapping ? std::string() : bin_of(xml), {}, mapping);
    EXPECT_EQ(run(m, {1.0f, 2.0f}), (std::vector<float>{1.25f, -2.0f}));
  }
  // The same file through a core handle, with other numbers: -1 + 0.25 = -0.75 and 0.5 - 4 = -3.5.
  model_ptr m = core_read_model(core, xml, "");
  EXPECT_EQ(run(m, {-1.0f, 0.5f}), (std::vector<float>{-0.75f, -3.5f}));
}

TEST(ModelReading, FromTextWithAWeightsTensorAndFromBlocks) {
  temp_folder folder;
  const std::string xml = write(sample_model(), folder / "m.xml");
  const std::string text = read_text(xml);
  std::string weights = read_text(bin_of(xml));
  // The tensor wraps the bytes of the string without copying them, so the string must outlive the
  // tensor and stay unchanged.
  core::tensor_handle tensor =
      core::tensor_handle_wrap_memory(core::element_type_u8, {weights.size()}, weights.data());
  model_ptr from_text = core_read_model_from_memory(core_create(""), text, tensor);
  EXPECT_EQ(run(from_text, {1.0f, 1.0f}), (std::vector<float>{1.25f, -3.0f}));

  // The reader takes memory blocks here, so the text is copied into a buffer of its own; the
  // weights need no such copy.
  auto text_block = std::make_shared<host::aligned_buffer>(text.size(), 8);
  std::memcpy(text_block->data(), text.data(), text.size());
  auto weights_block = std::make_shared<shared_tensor_buffer>(tensor);
  // Equal addresses show that the buffer exposes the tensor's memory itself, which is the string's
  // memory in turn.
  EXPECT_EQ(weights_block->data(), weights.data());
  EXPECT_EQ(weights_block->size(), weights.size());
  model_ptr from_blocks = load_model_from_buffers(text_block, weights_block, {});
  EXPECT_EQ(run(from_blocks, {0.0f, 4.0f}), (std::vector<float>{0.25f, 0.0f}));
}

TEST(ModelReading, AnInputNoReaderTakesNamesThePathItsExtensionAndTheReaders) {
  struct row {
    std::string path, extension;
  };
  // The extension is what follows the last dot, and a path without a dot is reported whole as its
  // own extension.
  for (const row& r : {row{"/tmp/model.unknown", "unknown"}, row{"no_dot_at_all", "no_dot_at_all"}}) {
    try {
      load_model_from_file(r.path, "", {}, false);
      // Reached only when loading succeeds; without it the test would pass although nothing was
      // refused.
      FAIL();
    } catch (const core::general_error& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find(r.path), std::string::npos) << what;
      EXPECT_NE(what.find("The extension '" + r.extension + "'"), std::string::npos) << what;
      // The message has to list the readers that were asked, so a change to either reader's name
      // needs a change here.
      EXPECT_NE(what.find("mx "), std::string::npos) << what;
      EXPECT_NE(what.find("builder "), std::string::npos) << what;
    }
  }
}

// An operation with one body model and an integer attribute, known to the reader only through
// an extension.
class body_test_op final : public graph::node_base {
 public:
  // Used by the factory of the extension below, which creates an empty node; the reader then
  // supplies the attributes and the body.
  body_test_op() = default;
  body_test_op(const graph::output_port& input, model_ptr body)
      : graph::node_base({input}, 1), body_(std::move(body)) {
    // Runs last, when the input and the body are in place, so the output type is known as soon as
    // the node exists.
    run_validation();
  }
  static const core::type_info_record& type_info() {
    static const core::type_info_record record("body_test_op", "test_ops", &graph::common_op_type_info());
    return record;
  }
  const core::type_info_record& node_type_info() const override { return type_info(); }
  // The output copies the type and shape of the input. The body has no influence on it, which
  // keeps the node valid while the body is still missing.
  void validate_node() override { set_output_type(0, input_element_type(0), input_partial_shape(0)); }
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override {
    return std::make_shared<body_test_op>(inputs.at(0), body_);
  }
  // Serves both directions: the adapters refer to the members, so a writer reads depth_ and body_
  // through them and a reader stores into them. The names used here are those in the file, so
  // changing them makes written files unreadable.
  bool visit_attributes(core::attribute_visitor& visitor) override {
    core::int64_value_adapter depth(depth_);
    visitor.on_int64_adapter("depth", depth);
    // Opening the scope gives the body its name in the file, so the adapter has to be visited
    // before the scope is closed.
    visitor.begin_scope("then_body");
    transformations::model_value_adapter body(body_);
    visitor.on_other_adapter(visitor.qualified_name(), body);
    visitor.end_scope();
    return true;
  }
  const model_ptr& body() const { return body_; }
  std::int64_t depth_ = 0;

 private:
  model_ptr body_;
};

// Joins two roles: as an extension it can be added to a core, and as an op_type_addon it tells the
// reader how to create the node. Its name and operation set must equal those in
// body_test_op::type_info, or the type in a file wouldn't be matched to this factory.
class body_op_extension final : public extension, public ops::op_type_addon {
 public:
  body_op_extension()
      : ops::op_type_addon("body_test_op", "test_ops", [] { return std::make_unique<body_test_op>(); }) {}
};

TEST(ModelReading, OperationTypesFromExtensionsWithTheirBodies) {
  temp_folder folder;
  // The body is a model with known results, so running it after reading shows that its constants
  // came back too.
  auto inner = sample_model();
  auto x = graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_text("[2]"));
  x->set_given_name("outer_x");
  auto op = std::make_shared<body_test_op>(x->output_port(0), inner);
  // Any value other than the initial 0 will do; a reader that skipped the attribute would leave 0
  // behind.
  op->depth_ = 3;
  auto outer =
      graph::model::construct_results_parameters({graph::make_result_node(op->output_port(0))}, {x}, "outer");
  const std::string first = write(outer, folder / "outer.xml");

  // Without the extension the type is unknown to the reader.
  EXPECT_THROW(load_model_from_file(first, "", {}, false), core::general_error);

  core_handle core = core_create("");
  // Has to come before the read, since the reader learns of the type from the core's extensions.
  core->add_extensions({std::make_shared<body_op_extension>()});
  model_ptr read = core_read_model(core, first, "");
  auto read_op = std::dynamic_pointer_cast<body_test_op>(read->results()[0]->input_source_node(0));
  ASSERT_TRUE(read_op);
  EXPECT_EQ(read_op->depth_, 3);
  ASSERT_TRUE(read_op->body());
  EXPECT_EQ(run(read_op->body(), {1.0f, 2.0f}), (std::vector<float>{1.25f, -2.0f}));
  // Writing the read model again and comparing bytes catches losses that the checks above don't
  // look at, in the outer model as well as in the body and the weights.
  const std::string second = write(read, folder / "again.xml");
  EXPECT_EQ(read_text(second), read_text(first));
  EXPECT_EQ(read_text(bin_of(second)), read_text(bin_of(first)));
}

// Legacy models.

model_ptr legacy_model(core::element_type input_type, core::element_type output_type) {
  // The graph is x, a conversion, then the output, so a test can choose the input type and the
  // output type independently.
  auto x = graph::make_graph_input_node(input_type, core::partial_shape_from_text("[2]"));
  x->set_given_name("x");
  auto c = ops::make_element_type_conversion_op(x->output_port(0), output_type);
  c->set_given_name("producer");
  auto m =
      graph::model::construct_results_parameters({graph::make_result_node(c->output_port(0))}, {x}, "legacy");
  // Version 10 is what makes a model legacy for the fix-ups; tests that want them skipped remove
  // or replace this attribute.
  m->attributes()[model_version_attribute] = core::make_any_value<std::int64_t>(10);
  return m;
}

TEST(LegacyFixups, OtherVersionsAndModelsWithoutOneStayTheSameObject) {
  for (bool with_version : {false, true}) {
    model_ptr m = legacy_model(core::element_type_f16, core::element_type_boolean);
    m->attributes().erase(model_version_attribute);
    // The first round has no version at all, the second has 11, given as text where legacy_model
    // stores an integer.
    if (with_version) m->attributes()[model_version_attribute] = core::any_value("11");
    // The fix-ups receive the pointer by reference and could replace the model, so the test keeps
    // the old address to compare.
    const graph::model* before = m.get();
    apply_legacy_version_fixups(m, false);
    EXPECT_EQ(m.get(), before);
    EXPECT_EQ(m->input(0).element_type(), core::element_type_f16);
    // The operation name x must not have been added as a tensor name either.
    EXPECT_TRUE(m->input(0).names().empty());
  }
}

TEST(LegacyFixups, BoundaryTypesAndOperationNames) {
  struct row {
    core::element_type input, output, wanted_input, wanted_output;
  };
  // A 16-bit float input is widened to f32, while f64 and i32 inputs stay. Outputs of boolean and
  // u8 become f32, outputs of u64 and i64 become i32, and f32 outputs stay.
  const row rows[] = {
      {core::element_type_f16, core::element_type_boolean, core::element_type_f32, core::element_type_f32},
      {core::element_type_f32, core::element_type_u8, core::element_type_f32, core::element_type_f32},
      {core::element_type_f32, core::element_type_u64, core::element_type_f32, core::element_type_i32},
      {core::element_type_i32, core::element_type_i64, core::element_type_i32, core::element_type_i32},
      {core::element_type_f64, core::element_type_f32, core::element_type_f64, core::element_type_f32},
  };
  for (const row& r : rows) {
    model_ptr m = legacy_model(r.input, r.output);
    apply_legacy_version_fixups(m, false);
    EXPECT_EQ(m->input(0).element_type(), r.wanted_input);
    EXPECT_EQ(m->output(0).element_type(), r.wanted_output);
    // Tensors take over operation names: the input's own name, and for an output the name of the
    // operation that feeds it, here the conversion called producer.
    EXPECT_EQ(m->input(0).names(), (graph::tensor_name_set{"x"}));
    EXPECT_EQ(m->output(0).names().count("producer"), 1u);
  }
  // The flag keeps the types.
  model_ptr kept = legacy_model(core::element_type_f16, core::element_type_boolean);
  apply_legacy_version_fixups(kept, true);
  EXPECT_EQ(kept->input(0).element_type(), core::element_type_f16);
  EXPECT_EQ(kept->output(0).element_type(), core::element_type_boolean);
}

TEST(LegacyFixups, ConvertedBoundariesComputeTheSameValues) {
  // Both ends change here: the model now takes f32 and yields i32, and the buffers below are typed
  // accordingly.
  model_ptr m = legacy_model(core::element_type_f16, core::element_type_i64);
  apply_legacy_version_fixups(m, false);
  std::vector<float> x{2.75f, -3.5f};
  graph::tensor_list outputs(1);
  core::property_map context;
  graph::model_evaluate(*m, outputs, {core::tensor_handle_wrap_memory(core::element_type_f32, {2}, x.data())},
                        context);
  const auto* values = static_cast<const std::int32_t*>(core::tensor_handle_data(outputs[0]));
  // f16 holds both exactly; the i64 conversion truncates toward zero.
  EXPECT_EQ(values[0], 2);
  // Reading the data as 32-bit integers also checks the new width: with 64-bit elements the second
  // position would hold the upper half of the first value.
  EXPECT_EQ(values[1], -3);
}

TEST(LegacyFixups, InputFeedingAnOutputDirectlyWithOneNameIsAccepted) {
  auto x = graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_text("[2]"));
  x->set_given_name("x");
  // The input's tensor is the output's tensor too. The name taken from the producer is x again, so
  // it meets itself on the same tensor, which isn't a collision.
  x->output_port(0).set_names({"x"});
  auto m =
      graph::model::construct_results_parameters({graph::make_result_node(x->output_port(0))}, {x}, "direct");
  m->attributes()[model_version_attribute] = core::make_any_value<std::int64_t>(10);
  EXPECT_NO_THROW(apply_legacy_version_fixups(m, true));
  EXPECT_EQ(m->output(0).names(), (graph::tensor_name_set{"x"}));
}

TEST(LegacyFixups, NameCollisionsAreCheckFailures) {
  // Two graph inputs with one tensor name.
  auto a = graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_text("[2]"));
  auto b = graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_text("[2]"));
  // One name on two different tensors can't identify an input, so the model has to be refused.
  a->output_port(0).set_names({"shared"});
  b->output_port(0).set_names({"shared"});
  auto sum = ops::make_element_wise_add_op(a->output_port(0), b->output_port(0));
  auto m = graph::model::construct_results_parameters({graph::make_result_node(sum->output_port(0))}, {a, b});
  m->attributes()[model_version_attribute] = core::make_any_value<std::int64_t>(10);
  // The flag keeps the element types but doesn't switch off the name checks.
  EXPECT_THROW(apply_legacy_version_fixups(m, true), core::check_failure_error);

  // An output producer named like a graph input's tensor.
  model_ptr named = legacy_model(core::element_type_f32, core::element_type_f32);
  // The output should get the name producer from the conversion that feeds it, but that name now
  // belongs to the input's tensor, a different one.
  named->input(0).set_names({"producer"});
  EXPECT_THROW(apply_legacy_version_fixups(named, true), core::check_failure_error);
}

TEST(LegacyFixups, AnInputFeedingTwoResultsReadsAgainAfterWriting) {
  // x -> result, x -> result: both results carry the input's tensor. A 16-bit float input gets a
  // conversion after the new 32-bit input, and each output a conversion to 32-bit floats; a boolean
  // input keeps its type and each output gets a conversion.
  for (core::element_type type :
       {core::element_type_f16, core::element_type_boolean, core::element_type_f32}) {
    SCOPED_TRACE(core::element_type_name(type));
    auto x = graph::make_graph_input_node(type, core::partial_shape_from_text("[2]"));
    x->set_given_name("x");
    auto m = graph::model::construct_results_parameters(
        {graph::make_result_node(x->output_port(0)), graph::make_result_node(x->output_port(0))}, {x},
        "twice");
    m->attributes()[model_version_attribute] = core::make_any_value<std::int64_t>(10);
    // Declared inside the loop, so each element type works in an empty folder.
    temp_folder folder;
    const std::string first = write(m, folder / "twice.xml");
    model_ptr read;
    // The first load applies the fix-ups to the written model. Writing and loading the result
    // again then shows that the names they hand out don't clash with each other.
    ASSERT_NO_THROW(read = load_model_from_file(first, "", {}, false));
    // The name has to stay with the graph input even when a conversion has been placed behind it.
    EXPECT_EQ(read->parameters().at(0)->given_name(), "x");
    const std::string second = write(read, folder / "again.xml");
    model_ptr again;
    ASSERT_NO_THROW(again = load_model_from_file(second, "", {}, false)) << read_text(second);
    ASSERT_EQ(again->result_count(), 2u);
    EXPECT_EQ(again->parameters().at(0)->given_name(), "x");
    // The second round may neither add nor lose a name of the input.
    EXPECT_EQ(again->input(0).names(), read->input(0).names());
    // Outputs that got conversions of their own are two tensors with names of their own.
    if (type != core::element_type_f32) {
      EXPECT_NE(again->output(0).descriptor_shared(), again->output(1).descriptor_shared());
      // No name may occur on both outputs, as it would then stand for two different tensors.
      for (const std::string& name : again->output(0).names()) {
        EXPECT_EQ(again->output(1).names().count(name), 0u) << name;
      }
    }
  }
}

TEST(LegacyFixups, ReadingALegacyFileAppliesThem) {
  temp_folder folder;
  model_ptr m = legacy_model(core::element_type_f16, core::element_type_boolean);
  const std::string xml = write(m, folder / "legacy.xml");
  // Makes sure that the version reached the file; without it the load below would have no reason
  // to change anything.
  EXPECT_NE(read_text(xml).find("version=\"10\""), std::string::npos);
  // The fix-ups aren't called here: the changed types and the added name must come from loading
  // alone.
  model_ptr read = load_model_from_file(xml, "", {}, false);
  EXPECT_EQ(read->input(0).element_type(), core::element_type_f32);
  EXPECT_EQ(read->output(0).element_type(), core::element_type_f32);
  EXPECT_EQ(read->output(0).names().count("producer"), 1u);
}

}  // namespace
}  // namespace inferium::dispatcher
