/*
 * Covers the reading of JSON settings: parsing the text, mapping names to codes, applying a
 * preprocessing document to a builder, and turning members into property texts. Documents pass
 * through parsed and then into a builder made by two_input_builder, whose tensors and steps are
 * inspected afterwards. Tests that check logging hold a captured_lines object, which redirects the
 * shared log sink while it lives. Together they separate three outcomes for odd input: a fallback
 * value, an entry that is logged and skipped, and an exception.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "inferium/core/layout.hpp"
#include "inferium/core/partial_shape.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/units/model/settings_documents.hpp"
#include "platform/unit_support/support_services.hpp"

namespace inferium::units {
namespace {

using transformations::preprocess_builder;

// A model with two image inputs ("a", "b") passed straight to two results.
std::unique_ptr<preprocess_builder> two_input_builder() {
  // The name sits on the output port, where a document's "name" member has to find it. The port
  // names and the order of the parameter list together decide what "by name" and "by position"
  // mean in the tests.
  auto a = graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_text("[1,3,8,8]"));
  a->output_port(0).set_names({"a"});
  auto b = graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_text("[1,3,8,8]"));
  b->output_port(0).set_names({"b"});
  auto ra = graph::make_result_node(a->output_port(0));
  auto rb = graph::make_result_node(b->output_port(0));
  auto model = graph::model::construct_results_parameters({ra, rb}, {a, b}, "two");
  // Applying a document changes the builder in place, so a test takes a new one for each document
  // whose effect it wants to see alone.
  return transformations::preprocess_builder_make(model);
}

// A parse failure is recorded with its text, and a null value is returned instead of asking a
// failed result for its value.
Json::Value parsed(const std::string& text) {
  auto result = parse_json_text(text);
  EXPECT_TRUE(result.ok()) << text;
  return result.ok() ? result.value() : Json::Value();
}

// Lists the steps in the order they were added. The input index is not checked, so it must be
// below the builder's number of inputs.
std::vector<std::string> step_descriptions(const preprocess_builder& builder, std::size_t input) {
  std::vector<std::string> out;
  for (const auto& step : builder.inputs[input]->steps->actions) out.push_back(step.description);
  return out;
}

// Scoped capture of the process-wide log. The sink holds a pointer to this object, so the object
// must stay where it was built and must not be copied. Nested captures have to end in reverse
// order, because each one restores what it found.
struct captured_lines {
  captured_lines() {
    auto& services = unit_support::support_services_instance();
    saved_level = services.log_min_level.load();
    // The lower threshold lets through the lines of level 3 and 4 that the tests look for.
    services.log_min_level.store(1);
    saved =
        services.set_log_sink([this](std::int32_t level, const std::string& tag, const std::string& text) {
          // One text per line makes level, tag and message comparable at once, as in
          // "4|settings_documents|output element type: float16".
          lines.push_back(std::to_string(level) + "|" + tag + "|" + text);
        });
  }
  ~captured_lines() {
    auto& services = unit_support::support_services_instance();
    // The old sink goes back before the members are destroyed, so no later log call can write into
    // a dead list.
    services.set_log_sink(saved);
    services.log_min_level.store(saved_level);
  }
  std::vector<std::string> lines;
  unit_support::log_sink saved;
  std::int32_t saved_level;
};

TEST(parse_json_text, accepts_comments_and_trailing_commas_and_refuses_bad_text) {
  auto good = parse_json_text("{\"a\": [1, 2,], // note\n }");
  ASSERT_TRUE(good.ok());
  // The comma after the 2 adds no third, null element.
  EXPECT_EQ(good.value()["a"].size(), 2u);
  // Exactly the view's bytes are read: what follows it does not count.
  const std::string longer = "{\"x\": 1}garbage";
  EXPECT_TRUE(parse_json_text(std::string_view(longer).substr(0, 8)).ok());
  // Cut-off, misspelt and unclosed texts share the status -2, so a caller learns that the text is
  // unreadable but not why.
  for (const char* text : {"", "{", "{\"a\": }", "[1, 2", "nul", "{\"a\" 1}", "\"unterminated"}) {
    auto bad = parse_json_text(text);
    EXPECT_EQ(bad.status(), -2) << text;
    EXPECT_NE(unit_support::support_services_instance().status_message(-2).find("unreadable"),
              std::string::npos);
  }
}

TEST(settings_names, colour_element_type_and_resize_names_map_to_codes) {
  // Names must match exactly: lower case or a trailing blank falls back to 0. As 0 is also the
  // code of GRAY, the result cannot tell a grey image from an unknown name.
  const std::pair<const char*, std::uint32_t> colours[] = {{"RGB", 5},
                                                           {"BGR", 6},
                                                           {"NV12_SINGLE_PLANE", 1},
                                                           {"NV12_TWO_PLANES", 2},
                                                           {"BGRX", 9},
                                                           {"RGBX", 8},
                                                           {"I420_SINGLE_PLANE", 3},
                                                           {"I420_THREE_PLANES", 4},
                                                           {"GRAY", 0},
                                                           {"rgb", 0},
                                                           {"", 0},
                                                           {"RGB ", 0}};
  for (const auto& [name, code] : colours) EXPECT_EQ(color_format_from_name(name), code) << name;
  const std::pair<const char*, core::element_type> types[] = {
      {"f32", core::element_type_f32},    {"f16", core::element_type_f16},
      {"u8", core::element_type_u8},      {"F32", core::element_type_undefined},
      {"", core::element_type_undefined}, {"i32", core::element_type_undefined}};
  for (const auto& [name, type] : types) EXPECT_EQ(element_type_from_short_name(name), type) << name;
  // 2 serves both as RESIZE_NEAREST and as the fallback, so a misspelt mode resizes by nearest
  // instead of failing.
  const std::pair<const char*, std::int32_t> modes[] = {
      {"RESIZE_LINEAR", 0}, {"RESIZE_CUBIC", 1}, {"RESIZE_NEAREST", 2}, {"RESIZE_LINEAR ", 2}, {"", 2}};
  for (const auto& [name, mode] : modes) EXPECT_EQ(resize_mode_from_name(name), mode) << name;
}

TEST(apply_preprocessing_document, sets_inputs_by_name_and_position_with_their_steps) {
  auto builder = two_input_builder();
  captured_lines log;
  apply_preprocessing_document(parsed(R"({
      "inputs": [
        {"name": null, "element_type": "f16"},
        {"name": "b", "layout": "NHWC", "color_format": "BGR", "height": 16, "width": 24, "element_type": "u8",
         "steps": [{"convert_element_type": "f32"}, 5, {"mean": [0.5, 1, 2], "scale": 3}, {"resize": "RESIZE_CUBIC"}]}
      ]})"),
                               *builder);
  const auto& b = *builder->inputs[1]->tensor;
  EXPECT_EQ(b.color_format, 6u);
  EXPECT_EQ(core::layout_to_text(b.layout), core::layout_to_text(core::layout_parse("NHWC")));
  // Height goes to the first spatial value and width to the second; 16 and 24 differ so that a
  // swap would show.
  EXPECT_EQ(b.spatial_first, 16);
  EXPECT_EQ(b.spatial_second, 24);
  EXPECT_EQ(b.element_type, core::element_type_u8);
  // The conversion gives one step, the number 5 gives none, the object with mean and scale gives
  // two, and the resize gives one: 1 + 2 + 1 = 4.
  EXPECT_EQ(step_descriptions(*builder, 1).size(), 4u);
  // The first entry's name is null: it applies to the input at its own position.
  EXPECT_EQ(builder->inputs[0]->tensor->element_type, core::element_type_f16);
  EXPECT_EQ(builder->inputs[0]->tensor->color_format, 0u);
  ASSERT_EQ(log.lines.size(), 1u);
  // rfind with position 0 tests only the beginning of the line, so whatever the JSON writer
  // appends after the 5 does not matter.
  EXPECT_EQ(log.lines[0].rfind("3|settings_documents|preprocessing step is not a JSON object, skipped: 5", 0),
            0u);
}

TEST(apply_preprocessing_document, an_empty_input_object_sets_every_setting_to_its_empty_value) {
  auto builder = two_input_builder();
  // An empty object is not the same as no entry: the layout and spatial size are marked as set,
  // and the missing element type becomes undefined. Leaving a member out therefore does not keep
  // an earlier value.
  apply_preprocessing_document(parsed(R"({"inputs": [{}]})"), *builder);
  const auto& a = *builder->inputs[0]->tensor;
  EXPECT_EQ(a.color_format, 0u);
  EXPECT_TRUE(a.layout_set);
  EXPECT_EQ(core::layout_to_text(a.layout), core::layout_to_text(core::layout_parse("")));
  EXPECT_TRUE(a.spatial_set);
  EXPECT_EQ(a.spatial_first, 0);
  EXPECT_EQ(a.spatial_second, 0);
  EXPECT_EQ(a.element_type, core::element_type_undefined);
  EXPECT_TRUE(step_descriptions(*builder, 0).empty());
}

TEST(apply_preprocessing_document, outputs_alone_are_processed_and_neither_member_changes_nothing) {
  auto builder = two_input_builder();
  captured_lines log;
  apply_preprocessing_document(parsed(R"({"outputs": [{"element_type": "F32"}, {"element_type": "f16"}]})"),
                               *builder);
  EXPECT_EQ(builder->outputs[0]->tensor->element_type, core::element_type_undefined);
  EXPECT_EQ(builder->outputs[1]->tensor->element_type, core::element_type_f16);
  ASSERT_EQ(log.lines.size(), 2u);
  EXPECT_EQ(log.lines[0], "4|settings_documents|output element type: float32");
  EXPECT_EQ(log.lines[1], "4|settings_documents|output element type: float16");

  // The set flags show whether a setting was touched at all, which its value alone could not, as
  // an empty value can also be applied on purpose.
  auto untouched = two_input_builder();
  apply_preprocessing_document(parsed(R"({"other": 1})"), *untouched);
  apply_preprocessing_document(parsed("[]"), *untouched);
  EXPECT_FALSE(untouched->inputs[0]->tensor->layout_set);
  EXPECT_FALSE(untouched->outputs[0]->tensor->element_type_set);
}

TEST(apply_preprocessing_document, a_non_object_input_entry_is_logged_and_skipped) {
  auto builder = two_input_builder();
  captured_lines log;
  // The refused entry still uses up position 0, so the object after it goes to the second input
  // rather than moving up.
  apply_preprocessing_document(parsed(R"({"inputs": ["x", {"element_type": "u8"}]})"), *builder);
  EXPECT_FALSE(builder->inputs[0]->tensor->element_type_set);
  EXPECT_EQ(builder->inputs[1]->tensor->element_type, core::element_type_u8);
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_NE(log.lines[0].find("preprocessing input entry is no JSON object: \"x\""), std::string::npos);
}

TEST(apply_preprocessing_document, wrong_member_forms_raise_instead_of_crashing) {
  // The heights are a text, a negative number, one that is past the signed 32-bit maximum of
  // 2147483647, and the largest unsigned 64-bit number. The rows with three entries fail because
  // the model has just two inputs and two outputs.
  const char* rows[] = {
      R"({"inputs": [{"height": "tall"}]})",
      R"({"inputs": [{"height": -1}]})",
      R"({"inputs": [{"height": 3000000000}]})",
      R"({"inputs": [{"height": 18446744073709551615}]})",
      R"({"inputs": [{"name": "nobody"}]})",
      R"({"inputs": [{"name": 3}]})",
      R"({"inputs": [{}, {}, {}]})",
      R"({"inputs": [{"steps": [{"mean": "one"}]}]})",
      R"({"inputs": [{"steps": [{"mean": [1, "x"]}]}]})",
      R"({"inputs": [{"steps": [{"convert_layout": []}]}]})",
      R"({"inputs": 7, "outputs": {"a": 1}})",
      R"({"outputs": [{}, {}, {}]})",
      R"({"outputs": [3]})",
  };
  for (const char* text : rows) {
    // A new builder per row keeps whatever a document set before it raised out of the next row.
    auto builder = two_input_builder();
    EXPECT_ANY_THROW(apply_preprocessing_document(parsed(text), *builder)) << text;
  }
}

TEST(apply_preprocessing_document, a_steps_member_that_is_no_list_adds_no_step) {
  auto builder = two_input_builder();
  // A wrong "steps" member is ignored, in contrast to a wrong value inside a step, such as a mean
  // that is a text, which raises.
  EXPECT_NO_THROW(apply_preprocessing_document(parsed(R"({"inputs": [{"steps": 4}]})"), *builder));
  EXPECT_TRUE(step_descriptions(*builder, 0).empty());
}

TEST(properties_from_json, members_become_texts) {
  core::property_map properties;
  // Present beforehand to show that a member replaces a property of the same name.
  properties["B"] = core::any_value(std::string("old"));
  properties_from_json(parsed(R"({"A": true, "B": 2, "C": "x", "D": 1.5, "E": null, "F": [1], "G": false,
                                  "H": -7, "I": {"k": 1}})"),
                       properties);
  // 1.5 becomes "1", as the fraction is dropped. Null, lists and objects become empty texts, but
  // their names are still entered.
  const std::pair<const char*, const char*> expected[] = {{"A", "true"},  {"B", "2"},  {"C", "x"},
                                                          {"D", "1"},     {"E", ""},   {"F", ""},
                                                          {"G", "false"}, {"H", "-7"}, {"I", ""}};
  for (const auto& [name, text] : expected) {
    // Checked before the lookup because operator[] would insert a missing name and so hide the
    // gap, also from the size check at the end.
    ASSERT_TRUE(properties.count(name)) << name;
    EXPECT_EQ(properties[name].as<std::string>(), text) << name;
  }
  EXPECT_EQ(properties.size(), 9u);
}

TEST(properties_from_json, numbers_beyond_64_bits_raise_the_readers_error) {
  // The second number is the largest that fits in 64 unsigned bits, so the limit is the signed
  // range, which ends at 9223372036854775807.
  for (const char* text : {R"({"a": 1e30})", R"({"a": 18446744073709551615})"}) {
    core::property_map properties;
    EXPECT_ANY_THROW(properties_from_json(parsed(text), properties)) << text;
  }
}

}  // namespace
}  // namespace inferium::units
