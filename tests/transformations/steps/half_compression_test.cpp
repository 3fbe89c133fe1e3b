/*
 * Exercises the compression of floating-point constants to 16-bit halves, where a conversion back
 * to the old type keeps the readers' input type unchanged. Small models are built around a
 * constant, the compression runs, and the node that then feeds the reader tells what happened. One
 * mode swaps in a half constant at once; the other keeps the data and marks it, so that the model
 * writer stores halves. Further tests cover what holds the compression off, namely excluded
 * constants and weights that are already compressed, and the clearing of marks inside nested
 * bodies.
 */
#include "inferium/transformations/steps/half_compression.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/transformations/steps/model_xml_dump.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/conversion/conversion_op.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
#include "inferium/ops/framework/multi_body_op_base.hpp"
#include "tests/support/temp_directory.hpp"
#include "tests/support/half_reference.hpp"
#include "inferium/ops/arithmetic/multiply_op.hpp"
#include "inferium/ops/arithmetic/subtraction_op.hpp"
#include "inferium/ops/quantization/range_quantize_op.hpp"
#include "inferium/ops/quantization/scaled_f8_emulation_op.hpp"
#include "inferium/transformations/steps/half_compression_driver.hpp"
#include "inferium/graph/half_compression_marks.hpp"
#include "inferium/transformations/pattern/pattern_nodes.hpp"
#include "inferium/transformations/xml/xml_model_description.hpp"
#include "tests/support/test_graph_nodes.hpp"

namespace inferium::transformations {
namespace {

using core::element_type;

// Half bits of a value by the compiler's own half type (round to nearest even), clamped to the
// largest finite half as the compression does.
std::uint16_t reference_half(double v) {
  // 65504 is the largest finite half, with the bits 0x7bff; 0xfbff is the same value with the sign
  // bit set. Without the clamp, 1e6 would turn into infinity.
  if (v > 65504.0) return 0x7bff;
  if (v < -65504.0) return 0xfbff;
  // A double passes through float first, so an f64 value is rounded twice on its way to a half.
  return testing::compiler_half_bits(static_cast<float>(v));
}

// Fills the constant's buffer in its own element type. Only f32, f64, f16 and i32 are written; for
// another type the values are ignored. Halves are stored as raw bit patterns and are clamped by
// reference_half, and the cast to i32 cuts off a fraction.
std::shared_ptr<graph::constant_node> make_values(element_type type, const std::vector<double>& values) {
  auto c = std::make_shared<graph::constant_node>(true, type, core::static_shape{values.size()});
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (type == core::element_type_f32) static_cast<float*>(c->data())[i] = static_cast<float>(values[i]);
    if (type == core::element_type_f64) static_cast<double*>(c->data())[i] = values[i];
    if (type == core::element_type_f16) static_cast<std::uint16_t*>(c->data())[i] = reference_half(values[i]);
    if (type == core::element_type_i32)
      static_cast<std::int32_t*>(c->data())[i] = static_cast<std::int32_t>(values[i]);
  }
  return c;
}

// x + W with W a constant of the given values, as a model.
struct add_model {
  // Shared ownership here keeps the original constant alive after the graph has let go of it, so a
  // test can still look at its name, data and readers.
  std::shared_ptr<graph::constant_node> weights;
  std::shared_ptr<ops::element_wise_add_op> add;
  std::shared_ptr<graph::model> m;

  explicit add_model(std::shared_ptr<graph::constant_node> w) : weights(std::move(w)) {
    // The parameter w has been moved from by now, so the body has to use the member. The name is
    // set before the compression runs because the tests follow where it goes.
    weights->set_given_name("weights");
    // The input takes its type and length from the constant, so the addition fits any row,
    // including an empty constant with shape [0].
    auto x = graph::make_graph_input_node(
        weights->single_output_element_type(),
        core::partial_shape_from_lengths({static_cast<std::int64_t>(weights->element_count())}));
    add = ops::make_element_wise_add_op(x->output_port(0), weights->output_port(0));
    m = graph::model::construct_results_parameters({graph::make_result_node(add->output_port(0))}, {x});
  }
  // Input 1 of the addition is the constant itself until it is compressed, and the conversion from
  // then on.
  graph::node_ptr second_source() const { return add->input_source_node(1); }
};

// After compression the conversion carries the constant's old name and its old element type, while
// the node behind it is called "weights_compressed". An untouched constant keeps its name and
// still feeds the addition directly.
TEST(HalfCompression, FloatConstantsBecomeHalfBehindAConversion) {
  struct row {
    const char* what;
    element_type type;
    std::vector<double> values;
    bool compressed;
  };
  // What counts is the share of values outside the half range: one of three is clamped and
  // accepted, one of two or two of three leaves the constant alone. In the rounding row, 1 +
  // 1/2048 lies midway between 1 and the next half, 1 + 1/1024, and goes to the even one, 1.0 or
  // 0x3c00.
  const row rows[] = {
      {"no elements", core::element_type_f32, {}, false},
      {"zeros", core::element_type_f32, {0.0, -0.0, 0.0}, true},
      {"rounded to nearest even", core::element_type_f32, {1.0 + 1.0 / 2048, 3.14159, -2.5e-3}, true},
      {"half out of range", core::element_type_f32, {1e6, 1.0}, false},
      {"two of three out of range", core::element_type_f32, {1e6, 1.0, -7e4}, false},
      {"one of three clamped", core::element_type_f32, {1e6, 1.0, 2.0}, true},
      {"tiny value rounded", core::element_type_f32, {1e-10, 1.0, 2.0}, true},
      {"f64", core::element_type_f64, {0.1, -1e6, 7.0}, true},
      {"f64 tiny value stays zero", core::element_type_f64, {1e-10, 1.0, 2.0}, true},
      {"f64 half out of range", core::element_type_f64, {-1e9, 1e9, 1e-30, 4.0}, false},
      {"f16 is left alone", core::element_type_f16, {1.0, 2.0}, false},
      {"integers are left alone", core::element_type_i32, {1.0, 2.0}, false},
  };
  for (const row& r : rows) {
    for (bool keep : {false, true}) {
      SCOPED_TRACE(std::string(r.what) + (keep ? ", keep" : ""));
      add_model g(make_values(r.type, r.values));
      // A byte copy taken before the run, since the constant itself may be what the run changes.
      // The keep mode is compared against it.
      const std::vector<std::uint8_t> original(
          static_cast<const std::uint8_t*>(g.weights->data()),
          static_cast<const std::uint8_t*>(g.weights->data()) + g.weights->byte_size());
      compress_constants_to_half(g.m, keep);
      // The cast gives null when the constant still feeds the addition, so the pointer is checked
      // only after the uncompressed rows have left the loop body.
      auto conversion = std::dynamic_pointer_cast<ops::element_type_conversion_op>(g.second_source());
      if (!r.compressed) {
        EXPECT_EQ(g.second_source(), g.weights);
        EXPECT_EQ(g.weights->given_name(), "weights");
        continue;
      }
      ASSERT_NE(conversion, nullptr);
      EXPECT_EQ(conversion->output_element_type(0), r.type);
      EXPECT_EQ(conversion->given_name(), "weights");
      EXPECT_TRUE(node_has_decompression_marker(*conversion));
      auto source = std::dynamic_pointer_cast<graph::constant_node>(conversion->input_source_node(0));
      ASSERT_NE(source, nullptr);
      EXPECT_EQ(source->given_name(), "weights_compressed");
      // In keep mode the same constant stays with its type and bytes, so for now the conversion
      // leads from a type to that same type. The deferred mark must be present both on the node
      // and on its output descriptor.
      if (keep) {
        EXPECT_EQ(source, g.weights);
        EXPECT_EQ(source->element_type(), r.type);
        EXPECT_EQ(std::memcmp(source->data(), original.data(), original.size()), 0);
        EXPECT_TRUE(graph::has_deferred_compression_mark(source->attributes()));
        EXPECT_TRUE(graph::has_deferred_compression_mark(source->output_port(0).descriptor().attributes()));
        // The conversion must be the constant's single reader; a second one would mean that the
        // addition still bypasses it.
        EXPECT_EQ(source->output_target_inputs(0).size(), 1u);
        continue;
      }
      EXPECT_NE(source, g.weights);
      EXPECT_EQ(source->element_type(), core::element_type_f16);
      EXPECT_FALSE(graph::has_deferred_compression_mark(source->attributes()));
      // The original has lost its readers to the new half constant and lives on only through the
      // model struct's pointer.
      EXPECT_TRUE(g.weights->output_target_inputs(0).empty());
      const auto* bits = static_cast<const std::uint16_t*>(source->data());
      for (std::size_t i = 0; i < r.values.size(); ++i) {
        // The 64-bit path leaves values below the smallest half at zero.
        const bool flushed = r.type == core::element_type_f64 && r.values[i] != 0.0 &&
                             std::abs(r.values[i]) < 5.9604644775390625e-08;
        // The limit is 2^-24, the smallest half above zero. Rounding to nearest would lift 4e-8 to
        // that value, bits 0x0001, whereas the 64-bit path gives 0, hence the separate
        // expectation.
        EXPECT_EQ(bits[i], flushed ? 0 : reference_half(r.values[i])) << i;
      }
    }
  }
}

TEST(HalfCompression, ExcludedConstantsAreNeverCompressed) {
  add_model g(make_values(core::element_type_f32, {1.0, 2.0}));
  // In-range f32 values like these are compressed in the test above, so this call alone is what
  // keeps the constant in place.
  node_reset_runtime_attribute(*g.weights);
  compress_constants_to_half(g.m, false);
  EXPECT_EQ(g.second_source(), g.weights);

  // A constant read as exact numbers by a conversion to an integer type keeps its precision.
  auto sizes = make_values(core::element_type_f32, {65535.0, 3.0});
  // Half precision would clamp 65535 to 65504, and the integer read from it would be wrong by 31.
  auto as_integers = ops::make_element_type_conversion_op(sizes->output_port(0), core::element_type_i64);
  auto m =
      graph::model::construct_results_parameters({graph::make_result_node(as_integers->output_port(0))}, {});
  compress_constants_to_half(m, false);
  EXPECT_EQ(as_integers->input_source_node(0), sizes);
  // The attribute shows that the run excluded the constant because of its reader. An unchanged
  // source alone could also come from the share of out-of-range values, which is one of two here.
  EXPECT_TRUE(node_has_runtime_attribute(*sizes));
}

// The conversion and its source from the first run must be recognised by the second. Wrapping them
// again would change the addition's input and raise the node count.
TEST(HalfCompression, ASecondRunAddsNothing) {
  for (bool keep : {false, true}) {
    add_model g(make_values(core::element_type_f32, {1.0, 2.0}));
    compress_constants_to_half(g.m, keep);
    const graph::node_ptr conversion = g.second_source();
    const std::size_t nodes = g.m->ordered_nodes().size();
    compress_constants_to_half(g.m, keep);
    EXPECT_EQ(g.second_source(), conversion) << keep;
    EXPECT_EQ(g.m->ordered_nodes().size(), nodes) << keep;
    if (keep) {
      // The kept constant is still f32 and so looks compressible by type; its name shows that the
      // suffix was not added twice.
      EXPECT_EQ(g.weights->given_name(), "weights_compressed");
    }
  }
}

// The model writer stores a kept constant in half precision: the weights file holds the halves.
TEST(HalfCompression, KeptConstantsAreWrittenAsHalves) {
  // The mark's key is defined in two places, and the two must agree for a mark set under one to be
  // found under the other.
  EXPECT_EQ(graph::deferred_compression_mark::key(), deferred_compression_key);
  add_model g(make_values(core::element_type_f32, {1.0, 2.0, 3.0, 4.0}));
  compress_constants_to_half(g.m, true);
  const inferium::testing::temp_directory dir;
  ASSERT_FALSE(dir.path().empty());
  transformations::save_model_as_xml(g.m, dir / "m.xml", dir / "m.bin", 11);
  // Binary mode keeps the bytes as they are on platforms that translate line ends.
  std::ifstream in(dir / "m.bin", std::ios::binary);
  const std::string weights((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The halves of 1, 2, 3 and 4 are 0x3c00, 0x4000, 0x4200 and 0x4400, low byte first in the file.
  // The explicit length of 8 is needed because the literal starts with a zero byte, at which a
  // plain C string would end.
  EXPECT_EQ(weights, std::string("\x00\x3c\x00\x40\x00\x42\x00\x44", 8));
}

// multiply(W', K) or multiply(subtract(W', Z'), K) with W' = convert(weights).
struct dequantize_model {
  std::shared_ptr<graph::constant_node> scale;
  std::shared_ptr<graph::model> m;

  dequantize_model(element_type weight_type, bool with_zero_point, bool convert_zero_point = true) {
    // The weights are given no values, since the tests on this model depend on element types and
    // graph form alone.
    auto weights = std::make_shared<graph::constant_node>(true, weight_type, core::static_shape{4});
    graph::output_port w =
        ops::make_element_type_conversion_op(weights->output_port(0), core::element_type_f32)->output_port(0);
    if (with_zero_point) {
      auto zero = std::make_shared<graph::constant_node>(
          true, convert_zero_point ? weight_type : core::element_type_f32, core::static_shape{4});
      graph::output_port z = zero->output_port(0);
      if (convert_zero_point)
        z = ops::make_element_type_conversion_op(z, core::element_type_f32)->output_port(0);
      w = ops::make_subtraction_op(w, z)->output_port(0);
    }
    // Four in-range f32 values, which would be compressed unless the whole model is held back.
    // That makes the scale the probe for whether the compression ran.
    scale = make_values(core::element_type_f32, {0.5, 0.25, 2.0, 1.0});
    auto product = ops::make_multiply_op(w, scale->output_port(0));
    m = graph::model::construct_results_parameters({graph::make_result_node(product->output_port(0))}, {});
  }
};

TEST(HalfCompression, DetectorsBlockCompressionOfCompressedModels) {
  struct row {
    const char* what;
    element_type weights;
    bool zero_point, converted_zero_point;
    bool detected;
  };
  // The 4-bit and 8-bit types count as compressed weights, with or without a zero point. Weights
  // in f16 or i32 behind the same conversion do not, so those models are still compressed.
  const row rows[] = {
      {"u4 weights", core::element_type_u4, false, false, true},
      {"i4 weights with zero point", core::element_type_i4, true, true, true},
      {"u8 weights with zero point", core::element_type_u8, true, true, true},
      {"f8e4m3 weights", core::element_type_f8e4m3, false, false, true},
      {"nf4 weights", core::element_type_nf4, false, false, true},
      {"f16 weights", core::element_type_f16, false, false, false},
      {"i32 weights", core::element_type_i32, false, false, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    dequantize_model g(r.weights, r.zero_point, r.converted_zero_point);
    EXPECT_EQ(detect_compressed_weights(g.m), r.detected);
    compress_constants_to_half(g.m, false);
    // With keep off, a compressed constant is replaced by a new one, so a scale without readers
    // means that compression took place.
    const bool scale_compressed = g.scale->output_target_inputs(0).empty();
    EXPECT_EQ(scale_compressed, !r.detected);
  }
}

TEST(HalfCompression, AQuantizingOperationMeansTheModelIsPreparedAlready) {
  const core::element_type f32 = core::element_type_f32;
  auto scalar = [f32](float v) {
    return std::make_shared<graph::constant_node>(f32, core::static_shape{}, std::vector<float>{v})
        ->output_port(0);
  };
  struct row {
    const char* what;
    std::function<graph::node_ptr(const graph::output_port&)> make;
    bool detected;
  };
  // The first two operations are enough for detection with plain f32 inputs and no low-precision
  // weights. The plain node is the counter-case that must not trigger it.
  const row rows[] = {
      {"range quantization",
       [&](const graph::output_port& x) {
         return ops::make_range_quantize_op(x, scalar(0), scalar(1), scalar(0), scalar(1), 256);
       },
       true},
      {"8-bit float emulation",
       [&](const graph::output_port& x) {
         return ops::make_scaled_f8_emulation_op(x, scalar(1), core::element_type_f8e4m3);
       },
       true},
      {"plain node", [](const graph::output_port& x) { return testing::make_op<testing::plain_op>({x}); },
       false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    auto x = graph::make_graph_input_node(f32, core::partial_shape_from_text("[2,3]"));
    graph::node_ptr node = r.make(x->output_port(0));
    auto m = graph::model::construct_results_parameters({graph::make_result_node(node->output_port(0))}, {x});
    EXPECT_EQ(detect_compressed_weights(m), r.detected);
  }
}

// A node owning one body model, to show that clearing reaches inside bodies.
class body_holder final : public ops::multi_body_op_base {
 public:
  // Validation runs in the constructor so that the output has a type and shape before a result
  // node is attached to it.
  explicit body_holder(const graph::output_port_list& inputs) : multi_body_op_base(inputs, 1) {
    run_validation();
  }
  const core::type_info_record& node_type_info() const override { return testing::plain_record(); }
  // Passes the type and shape of the first input on, so the holder needs at least one input.
  void validate_node() override { set_output_type(0, input_element_type(0), input_partial_shape(0)); }
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override {
    return std::make_shared<body_holder>(inputs);
  }
};

TEST(HalfCompression, AttributeClearingReachesBodiesAndReportsNoChange) {
  auto inner = make_values(core::element_type_f32, {1.0});
  set_decompression_mark(*inner);
  auto body =
      graph::model::construct_results_parameters({graph::make_result_node(inner->output_port(0))}, {});
  auto outer = make_values(core::element_type_f32, {1.0});
  set_decompression_mark(*outer);
  // An attribute of another kind, there to show that the step erases only the type it was given.
  outer->attributes()["other"] = core::any_value();
  auto holder = std::make_shared<body_holder>(graph::output_port_list{outer->output_port(0)});
  holder->set_first_body(body);
  auto m = graph::model::construct_results_parameters({graph::make_result_node(holder->output_port(0))}, {});

  // The step is told by type record which attribute to erase. It returns false even though marks
  // are removed, so its return value cannot be used to see whether anything was cleared.
  attribute_clearing_step step(graph::decompression_mark::type_info());
  EXPECT_FALSE(step.run_on_model(m));
  EXPECT_FALSE(node_has_decompression_marker(*outer));
  EXPECT_FALSE(node_has_decompression_marker(*inner));
  EXPECT_EQ(outer->attributes().count("other"), 1u);
}

}  // namespace
}  // namespace inferium::transformations
