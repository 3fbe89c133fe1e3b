/*
 * Checks output shapes, element types, attribute visiting and copying of the prior box detection
 * operation in two versions: version 1 is told the class count, version 8 derives it from the
 * input shapes. One helper picks the version and the three- or five-input form, and the
 * constructor runs the checks, so bad input is caught as an exception there. The shape functions
 * are also called directly, with an existing node as context. Further tests cover the adapters
 * that write the class count and the keep list, including that a refused write leaves the field as
 * it was.
 */
#include "inferium/ops/detection/prior_box_detection_ops.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "inferium/core/any_impl.hpp"
#include "inferium/ops/detection/prior_box_detection_shape.hpp"
#include "tests/support/element_wise_test_support.hpp"
#include "tests/support/recording_attribute_visitor.hpp"

namespace inferium::ops {
namespace {

using namespace inferium::testing;
const core::element_type f32 = core::element_type_f32, f16 = core::element_type_f16;

graph::output_port in(const char* shape, core::element_type type = f32) {
  return input_of(type, core::partial_shape_from_text(shape));
}

detection_attribute_record record_with(const std::function<void(detection_attribute_record&)>& change) {
  detection_attribute_record r;
  change(r);
  return r;
}

// Inputs are locations, confidences and prior boxes, then optionally the auxiliary confidences and
// auxiliary locations.
struct shape_case {
  std::vector<const char*> inputs;
  std::function<void(detection_attribute_record&)> change;
  std::int32_t class_count;  // -1: version 8
  const char* expected;      // nullptr: a check failure
};

graph::output_port_list inputs_of(const std::vector<const char*>& shapes) {
  graph::output_port_list ports;
  for (const char* s : shapes) ports.push_back(in(s));
  return ports;
}

// A class count of -1 selects version 8, so version 1 cannot be built with -1 through this helper.
// A list that does not hold three ports is read as five, so callers must pass three or five or the
// indexing runs past the end.
std::shared_ptr<graph::node_base> make_detection(const graph::output_port_list& p,
                                                 const detection_attribute_record& r,
                                                 std::int32_t class_count) {
  if (class_count == -1) {
    if (p.size() == 3) return std::make_shared<prior_box_detection_op_v8>(p[0], p[1], p[2], r);
    return std::make_shared<prior_box_detection_op_v8>(p[0], p[1], p[2], p[3], p[4], r);
  }
  if (p.size() == 3) return std::make_shared<prior_box_detection_op_v1>(p[0], p[1], p[2], r, class_count);
  return std::make_shared<prior_box_detection_op_v1>(p[0], p[1], p[2], p[3], p[4], r, class_count);
}

// The returned callable captures by copy because it is run after keep has returned. In the shape
// cases, normalized means four values per prior box instead of five, and shared means one set of
// locations for all classes.
auto keep(std::int32_t k, std::int32_t top = -1, bool normalized = true, bool shared = true) {
  return [=](detection_attribute_record& r) {
    r.keep_top_k = {k};
    r.top_k = top;
    r.normalized = normalized;
    r.share_location = shared;
  };
}

TEST(PriorBoxDetectionTest, ShapeTable) {
  // The third output dimension is the batch times the detections per item. A keep value of 200
  // gives 2 x 200 = 400. Without it, a top_k of 50 gives 2 x 50 x 21 = 2100, and 0 lifts that
  // limit too: 2 x 100 priors x 21 = 4200. Priors come from 400 / 4, or 500 / 5 when not
  // normalized. Separate locations per class take 100 x 21 x 4 = 8400 values. An open batch in the
  // locations is filled from the confidences, as in 2 x 10 = 20.
  const shape_case cases[] = {
      {{"[2,400]", "[2,2100]", "[1,2,400]"}, keep(200), 21, "[1,1,400,7]"},
      {{"[2,400]", "[2,2100]", "[1,2,400]"}, keep(-1, 50), 21, "[1,1,2100,7]"},
      {{"[2,400]", "[2,2100]", "[1,2,400]"}, keep(-1, 0), 21, "[1,1,4200,7]"},
      // Version 8 derives 21 classes from 2100 scores over 100 priors.
      {{"[2,400]", "[2,2100]", "[1,2,400]"}, keep(-1, 0), -1, "[1,1,4200,7]"},
      {{"[2,400]", "[2,2100]", "[2,2,400]"}, keep(-1, 0), -1, "[1,1,4200,7]"},
      // Five values a box without the four-value flag.
      {{"[2,400]", "[2,2100]", "[1,2,500]"}, keep(-1, 0, false), 21, "[1,1,4200,7]"},
      {{"[2,400]", "[2,2100]", "[1,2,500]"}, keep(-1, 0, false), -1, "[1,1,4200,7]"},
      // One location class per class.
      {{"[2,8400]", "[2,2100]", "[1,2,400]"}, keep(-1, 0, true, false), 21, "[1,1,4200,7]"},
      {{"[2,8400]", "[2,2100]", "[1,2,400]"}, keep(-1, 0, true, false), -1, "[1,1,4200,7]"},
      {{"[?,400]", "[2,2100]", "[1,2,400]"}, keep(10), 21, "[1,1,20,7]"},
      {{"...", "...", "..."}, keep(200), 21, "[1,1,?,7]"},
      {{"[2,400]", "[2,2100]", "[1,1,400]"},
       [](auto& r) { keep(7)(r), r.variance_encoded_in_target = true; },
       21,
       "[1,1,14,7]"},
      {{"[2,400]", "[2,2100]", "[1,2,400]", "[2,200]", "[2,400]"}, keep(-1, 0), 21, "[1,1,4200,7]"},
      {{"[2,400]", "[2,2100]", "[1,2,?]", "[2,200]", "[2,400]"}, keep(-1, 0), -1, "[1,1,4200,7]"},
      // Failures.
      {{"[2,400]", "[2,2100]", "[1,2,401]"}, keep(200), 21, nullptr},
      {{"[2,400]", "[2,2100]", "[1,2,401]"}, keep(200), -1, nullptr},
      {{"[2,400]", "[2,2100]", "[1,2,400]"},
       [](auto& r) { keep(7)(r), r.variance_encoded_in_target = true; },
       21,
       nullptr},
      {{"[2,400]", "[3,2100]", "[1,2,400]"}, keep(200), 21, nullptr},
      {{"[2,400]", "[2,2000]", "[1,2,400]"}, keep(200), 21, nullptr},
      {{"[2,400]", "[2,2100]", "[3,2,400]"}, keep(200), 21, nullptr},
      {{"[2,400,1]", "[2,2100]", "[1,2,400]"}, keep(200), 21, nullptr},
      {{"[2,400]", "[2,2100]", "[1,2,400]", "[2,200]", "[2,404]"}, keep(200), 21, nullptr},
      {{"[2,400]", "[2,2100]", "[1,2,400]", "[2,202]", "[2,400]"}, keep(200), 21, nullptr},
      {{"[2,400]", "[2,2100]", "[1,2,400]", "[2,201]", "[2,400]"}, keep(200), -1, nullptr},
      {{"[2,402]", "[2,2100]", "[1,2,?]"}, keep(200), 21, nullptr},
  };
  for (const shape_case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.inputs.size() << " inputs, class count " << c.class_count << ", "
                                      << c.inputs[0] << " " << c.inputs[1] << " " << c.inputs[2]);
    const detection_attribute_record r = record_with(c.change);
    // Among the failing rows, 401 is not a multiple of 4, 2000 is not 100 x 21, and a prior box
    // batch of 3 is neither 1 nor the batch of 2. Auxiliary locations must match the main ones, so
    // 404 against 400 fails. Auxiliary confidences come in pairs, so 100 priors need 200: 202 is
    // too many and 201 is odd.
    if (c.expected == nullptr) {
      EXPECT_THROW(make_detection(inputs_of(c.inputs), r, c.class_count), graph::node_check_error);
    } else {
      auto node = make_detection(inputs_of(c.inputs), r, c.class_count);
      EXPECT_EQ(core::partial_shape_to_text(node->output_partial_shape(0)), c.expected);
      EXPECT_EQ(node->output_element_type(0), f32);
    }
  }
}

TEST(PriorBoxDetectionTest, FourInputShapesAreRejected) {
  // make_detection builds three or five inputs, so four shapes are handed to the shape functions
  // directly. They are fully unknown, which leaves their number as the reason to refuse.
  auto node = make_detection(inputs_of({"[2,400]", "[2,2100]", "[1,2,400]"}), record_with(keep(200)), 21);
  const std::vector<core::partial_shape> four(4, core::partial_shape_make_dynamic());
  EXPECT_THROW(prior_box_detection_output_shapes(*node, record_with(keep(200)), four, 21),
               graph::node_check_error);
  std::int64_t classes = 0, priors = 0;
  EXPECT_THROW(prior_box_count_resolve(*node, record_with(keep(200)), four, classes, priors),
               graph::node_check_error);
}

TEST(PriorBoxDetectionTest, CountResolveFillsOnlyUnknownCounts) {
  auto node = make_detection(inputs_of({"[2,400]", "[2,2100]", "[1,2,400]"}), record_with(keep(200)), 21);
  const auto s = [](std::vector<const char*> t) {
    std::vector<core::partial_shape> v;
    for (const char* x : t) v.push_back(core::partial_shape_from_text(x));
    return v;
  };
  // Locations are not shared here, so their size can also reveal the class count.
  const detection_attribute_record r = record_with(keep(200, -1, true, false));
  std::int64_t classes = 0, priors = 0;
  // 2100 / 100 = 21 comes from the confidences. The 400 location values would give 400 / (100 x 4)
  // = 1 class, so the confidences take precedence.
  prior_box_count_resolve(*node, r, s({"[2,400]", "[2,2100]", "[1,2,400]"}), classes, priors);
  EXPECT_EQ(priors, 100);
  EXPECT_EQ(classes, 21);
  // From the auxiliary confidences when the prior boxes leave the count open.
  classes = priors = 0;
  // 200 / 2 = 100 priors, then 2100 / 100 = 21 classes: the class count depends on the priors
  // being resolved first.
  prior_box_count_resolve(*node, r, s({"[2,?]", "[2,2100]", "[1,2,?]", "[2,200]", "[2,?]"}), classes, priors);
  EXPECT_EQ(priors, 100);
  EXPECT_EQ(classes, 21);
  // From the locations when the confidences are open; given counts stay.
  classes = 0;
  priors = 50;
  // The prior boxes would give 100, but the 50 passed in stays, and the classes follow from it:
  // 8400 / (50 x 4) = 42.
  prior_box_count_resolve(*node, r, s({"[2,8400]", "[2,?]", "[1,2,400]"}), classes, priors);
  EXPECT_EQ(priors, 50);
  EXPECT_EQ(classes, 42);
  classes = priors = 0;
  prior_box_count_resolve(*node, r, s({"[2,?]", "[2,?]", "[1,2,?]"}), classes, priors);
  EXPECT_EQ(priors, 0);
  EXPECT_EQ(classes, 0);
  // A known size of 0 is refused, unlike an unknown size, which leaves the counts at 0.
  EXPECT_THROW(prior_box_count_resolve(*node, r, s({"[2,400]", "[2,2100]", "[1,2,0]"}), classes, priors),
               graph::node_check_error);
  // Both arguments are read as well as written: a value other than 0 would count as given.
  classes = priors = 0;
  EXPECT_THROW(prior_box_count_resolve(*node, r, s({"[2,?]", "[2,2100]", "[1,2,?]", "[2,201]", "[2,?]"}),
                                       classes, priors),
               graph::node_check_error);
}

// An empty keep list keeps every detection (batch x priors x classes) instead of reading past it.
TEST(PriorBoxDetectionTest, EmptyKeepListKeepsEveryDetection) {
  detection_attribute_record r;
  // The 400 prior box values must be split by four to give the 100 priors of the locations; split
  // by five they would give 80.
  r.normalized = true;
  ASSERT_TRUE(r.keep_top_k.empty());
  auto node = make_detection(inputs_of({"[2,400]", "[2,2100]", "[1,2,400]"}), r, 21);
  EXPECT_EQ(core::partial_shape_to_text(node->output_partial_shape(0)), "[1,1,4200,7]");
  // top_k still applies with an empty keep list: 2 x 50 x 21 = 2100.
  r.top_k = 50;
  node = make_detection(inputs_of({"[2,400]", "[2,2100]", "[1,2,400]"}), r, -1);
  EXPECT_EQ(core::partial_shape_to_text(node->output_partial_shape(0)), "[1,1,2100,7]");
}

// With one location class per class, an open class count and open prior boxes, static location
// values cannot be split into priors: the count stays open instead of failing valid inputs.
TEST(PriorBoxDetectionTest, OpenClassCountLeavesLocationValuesUnchecked) {
  // 8400 values fit 100 priors with 21 classes as well as 50 with 42, so neither count can be
  // fixed. The known batch of 2 does not help, as the output size is its product with both.
  auto node =
      make_detection(inputs_of({"[2,8400]", "[2,?]", "[1,2,?]"}), record_with(keep(-1, -1, true, false)), -1);
  EXPECT_EQ(core::partial_shape_to_text(node->output_partial_shape(0)), "[1,1,?,7]");
}

TEST(PriorBoxDetectionTest, ElementTypesAndCodeType) {
  const detection_attribute_record r = record_with(keep(200));
  // The types go to locations, confidences and prior boxes in that order. The first two must
  // agree; prior boxes may be f16 beside f32 or the reverse, but not i64.
  const auto make3 = [&](core::element_type a, core::element_type b, core::element_type c,
                         const detection_attribute_record& rec) {
    return make_detection({in("[2,400]", a), in("[2,2100]", b), in("[1,2,400]", c)}, rec, 21);
  };
  EXPECT_NO_THROW(make3(f32, f32, f16, r));
  EXPECT_EQ(make3(f16, f16, f32, r)->output_element_type(0), f16);
  EXPECT_THROW(make3(f32, f16, f32, r), graph::node_check_error);
  EXPECT_THROW(make3(core::element_type_i32, core::element_type_i32, f32, r), graph::node_check_error);
  EXPECT_THROW(make3(f32, f32, core::element_type_i64, r), graph::node_check_error);
  // Auxiliary inputs have less freedom than the prior boxes: f16 is refused for either one beside
  // f32.
  const auto make5 = [&](core::element_type t3, core::element_type t4) {
    return make_detection(
        {in("[2,400]"), in("[2,2100]"), in("[1,2,400]"), in("[2,200]", t3), in("[2,400]", t4)}, r, 21);
  };
  EXPECT_NO_THROW(make5(f32, f32));
  EXPECT_THROW(make5(f16, f32), graph::node_check_error);
  EXPECT_THROW(make5(f32, f16), graph::node_check_error);
  detection_attribute_record code = r;
  code.code_type = detection_center_size_code_type;
  EXPECT_NO_THROW(make3(f32, f32, f32, code));
  // The code type is compared exactly: one extra letter, or one in the other case, is enough for a
  // refusal.
  for (const std::string& bad : {std::string(detection_corner_code_type) + "X",
                                 std::string("caffe.PriorBoxParameter.CORNEr"), std::string()}) {
    code.code_type = bad;
    EXPECT_THROW(make3(f32, f32, f32, code), graph::node_check_error) << bad;
  }
}

TEST(PriorBoxDetectionTest, VersionOneNeedsAPositiveClassCountBeforeAnyInputCheck) {
  const detection_attribute_record r = record_with(keep(200));
  const core::element_type i32 = core::element_type_i32;
  // The ports are wrong in rank and type too, so the message shows which check ran first. A count
  // of -1 would not do here, as make_detection takes it for version 8.
  for (std::int32_t classes : {0, -3}) {
    try {
      make_detection({in("[2]", i32), in("[2]", i32), in("[2]", i32)}, r, classes);
      ADD_FAILURE() << classes;
    } catch (const graph::node_check_error& e) {
      EXPECT_NE(std::string(e.what()).find("class count"), std::string::npos) << e.what();
    }
  }
}

TEST(PriorBoxDetectionTest, VisitsClassCountThenTheRecord) {
  auto node = std::make_shared<prior_box_detection_op_v1>(in("[2,400]"), in("[2,2100]"), in("[1,2,400]"),
                                                          record_with(keep(200)), 21);
  recording_attribute_visitor v;
  ASSERT_TRUE(node->visit_attributes(v));
  std::vector<std::string> names;
  for (const std::string& c : v.calls) {
    if (c.rfind("begin ", 0) == 0) names.push_back(c.substr(6));
  }
  // The class count comes first with 11 characters, followed by the 15 fields of the record.
  const std::vector<std::size_t> lengths = {11, 19, 5, 26, 10, 9, 14, 13, 20, 14, 15, 17, 10, 12, 11, 16};
  ASSERT_EQ(names.size(), lengths.size());
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(names[i].size(), lengths[i]) << names[i];
  EXPECT_EQ(v.ints["num_classes"], 21);
  EXPECT_EQ(v.texts["code_type"], detection_corner_code_type);
  EXPECT_EQ(std::string(detection_corner_code_type).size(), 30U);
  EXPECT_EQ(std::string(detection_center_size_code_type).size(), 35U);

  prior_box_detection_op_v8 v8;
  recording_attribute_visitor v8_visitor;
  ASSERT_TRUE(v8.visit_attributes(v8_visitor));
  EXPECT_EQ(v8_visitor.ints.count("num_classes"), 0U);
  EXPECT_EQ(v8_visitor.ints["top_k"], -1);
  EXPECT_EQ(v8_visitor.ints["input_height"], 1);
}

TEST(PriorBoxDetectionTest, ClassCountAdapterKeepsSignAndRejectsOutOfRange) {
  prior_box_detection_op_v1 node;
  EXPECT_EQ(node.class_count(), 0);
  // A visitor can store -1 although building a node on inputs refuses 0 and -3: visiting does not
  // repeat that check.
  for (std::int64_t value : {std::int64_t{7}, std::int64_t{-1}}) {
    recording_attribute_visitor store;
    store.store_ints["num_classes"] = value;
    node.visit_attributes(store);
    recording_attribute_visitor read;
    node.visit_attributes(read);
    EXPECT_EQ(read.ints["num_classes"], value);
  }
  // 2^32 + 7 is not cut to 7: the store fails and the count stays.
  recording_attribute_visitor wide;
  wide.store_ints["num_classes"] = (std::int64_t{1} << 32) + 7;
  EXPECT_THROW(node.visit_attributes(wide), core::check_failure_error);
  // The last pass of the loop above left -1 here.
  EXPECT_EQ(node.class_count(), -1);
}

TEST(PriorBoxDetectionTest, ClassCountAdapterFromAnyValue) {
  std::int32_t field = 0;
  // The adapter writes through to field, so field and get() must agree after a store. It accepts
  // both int64 and int32 values.
  int32_as_int64_adapter adapter(field);
  adapter.set_from_any(core::make_any_value(std::int64_t{7}));
  EXPECT_EQ(field, 7);
  EXPECT_EQ(adapter.get(), 7);
  adapter.set_from_any(core::make_any_value(std::int32_t{-1}));
  EXPECT_EQ(field, -1);
  EXPECT_EQ(adapter.get(), -1);
  EXPECT_THROW(adapter.set_from_any(core::make_any_value(std::int64_t{1} << 40)), core::check_failure_error);
  // An empty value is a check failure here, whereas the keep list adapter below reports it as a
  // general error.
  EXPECT_THROW(adapter.set_from_any(core::any_value()), core::check_failure_error);
  // The narrower handler comes first so that a check_failure_error fails the test instead of being
  // accepted by the general_error handler. Reaching ADD_FAILURE in the body means nothing was
  // thrown.
  try {
    adapter.set_from_any(core::any_value("seven"));
    ADD_FAILURE();
  } catch (const core::check_failure_error&) {
    ADD_FAILURE() << "another type is a general error";
  } catch (const core::general_error&) {
  }
  // After three refused writes the field still holds -1.
  EXPECT_EQ(field, -1);
}

TEST(PriorBoxDetectionTest, KeepListAdapter) {
  prior_box_detection_op_v8 node;
  recording_attribute_visitor store;
  store.store_any["keep_top_k"] = core::make_any_value(std::vector<std::int32_t>{5, 6});
  node.visit_attributes(store);
  EXPECT_EQ(node.attributes().keep_top_k, (std::vector<std::int32_t>{5, 6}));
  recording_attribute_visitor wrong;
  // The element type must match exactly: a list of int64 is refused even though 5 would fit in
  // int32.
  wrong.store_any["keep_top_k"] = core::make_any_value(std::vector<std::int64_t>{5});
  EXPECT_THROW(node.visit_attributes(wrong), core::general_error);
  recording_attribute_visitor empty;
  empty.store_any["keep_top_k"] = core::any_value();
  try {
    node.visit_attributes(empty);
    ADD_FAILURE();
  } catch (const core::check_failure_error&) {
    ADD_FAILURE() << "an empty value is a general error";
  } catch (const core::general_error&) {
  }
  EXPECT_EQ(node.attributes().keep_top_k, (std::vector<std::int32_t>{5, 6}));
}

TEST(PriorBoxDetectionTest, CopyKeepsRecordAndInputCount) {
  const detection_attribute_record r = record_with(keep(-1, 0));
  auto v1 = make_detection(inputs_of({"[2,400]", "[2,2100]", "[1,2,400]"}), r, 21);
  auto copy = v1->clone_on_inputs(inputs_of({"[3,400]", "[3,2100]", "[1,2,400]"}));
  // 3 x 100 priors x 21 classes = 6300, so the copy inferred its shape from the new inputs.
  EXPECT_EQ(core::partial_shape_to_text(copy->output_partial_shape(0)), "[1,1,6300,7]");
  EXPECT_EQ(std::dynamic_pointer_cast<prior_box_detection_op_v1>(copy)->attributes(), r);
  auto v8 = make_detection(inputs_of({"[2,400]", "[2,2100]", "[1,2,400]", "[2,200]", "[2,400]"}), r, -1);
  auto copy8 = v8->clone_on_inputs(inputs_of({"[1,400]", "[1,2100]", "[1,2,400]", "[1,200]", "[1,400]"}));
  EXPECT_EQ(copy8->input_count(), 5U);
  EXPECT_EQ(core::partial_shape_to_text(copy8->output_partial_shape(0)), "[1,1,2100,7]");
  // A node built with five inputs must be copied onto five; it does not fall back to the
  // three-input form.
  EXPECT_THROW(v8->clone_on_inputs(inputs_of({"[1,400]", "[1,2100]", "[1,2,400]"})), core::general_error);
}

TEST(PriorBoxDetectionTest, InputListCountIsTheDerivedClassCount) {
  auto node = make_detection(inputs_of({"[2,400]", "[2,2100]", "[1,2,400]"}), record_with(keep(200)), -1);
  // Version 8 was given no class count; 21 is derived as 2100 / 100.
  EXPECT_EQ(infer_input_list_count(*node, record_with(keep(200))), core::dimension_from_length(21));
  // Shared locations say nothing about classes, so with open confidences the answer is the
  // unbounded range from 0.
  auto open = make_detection(inputs_of({"[2,400]", "[2,?]", "[1,2,400]"}), record_with(keep(200)), -1);
  EXPECT_EQ(infer_input_list_count(*open, record_with(keep(200))),
            core::dimension_from_bounds(0, core::interval_unbounded));
}

}  // namespace
}  // namespace inferium::ops
