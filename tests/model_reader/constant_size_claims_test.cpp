// A constant layer's declared shape against its data element's size and the weights: the reader
// must refuse a shape whose storage the size and the weights do not cover before the constant
// allocates anything, naming the layer, and read a constant whose claims agree.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "inferium/core/tensor.hpp"
#include "inferium/dispatcher/engine_core.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/host/readers/reader_errors.hpp"

namespace inferium::model_reader {
namespace {

// One constant layer feeding one result, with the constant's data attributes as given.
std::string one_constant_model(const std::string& type, const std::string& shape, const std::string& offset,
                               const std::string& size, const std::string& precision,
                               const std::string& dims) {
  return R"(<?xml version="1.0"?>
<net name="claims" version="11">
  <layers>
    <layer id="0" name="lying_constant" type="const" version="opset1">
      <data element_type=")" +
         type + R"(" shape=")" + shape + R"(" offset=")" + offset + R"(" size=")" + size + R"("/>
      <output>
        <port id="0" precision=")" +
         precision + R"(">)" + dims + R"(</port>
      </output>
    </layer>
    <layer id="1" name="out" type="result" version="opset1">
      <input>
        <port id="0">)" +
         dims + R"(</port>
      </input>
    </layer>
  </layers>
  <edges>
    <edge from-layer="0" from-port="0" to-layer="1" to-port="0"/>
  </edges>
</net>
)";
}

std::string dims_of(const std::vector<std::string>& lengths) {
  std::string text;
  for (const std::string& length : lengths) text += "<dim>" + length + "</dim>";
  return text;
}

struct claim_case {
  const char* name;
  const char* type;
  const char* precision;
  std::vector<std::string> lengths;
  const char* offset;
  const char* size;
  // Fragments the error must hold besides the layer's name.
  std::vector<std::string> fragments;
};

class ConstantSizeClaims : public ::testing::TestWithParam<claim_case> {};

TEST_P(ConstantSizeClaims, AreRefusedBeforeTheConstantAllocates) {
  const claim_case& c = GetParam();
  std::string shape;
  for (std::size_t i = 0; i < c.lengths.size(); ++i) shape += (i == 0 ? "" : ", ") + c.lengths[i];
  const std::string text =
      one_constant_model(c.type, shape, c.offset, c.size, c.precision, dims_of(c.lengths));
  std::vector<std::uint8_t> bytes(8, 1);
  const core::tensor_handle weights =
      core::tensor_handle_wrap_memory(core::element_type_u8, {bytes.size()}, bytes.data());
  try {
    dispatcher::core_read_model_from_memory(dispatcher::core_create(""), text, weights);
    FAIL() << "the reader accepted the constant";
  } catch (const host::reader_malformed_error& e) {
    const std::string what = e.what();
    EXPECT_NE(what.find("layer 'lying_constant'"), std::string::npos) << what;
    for (const std::string& fragment : c.fragments) {
      EXPECT_NE(what.find(fragment), std::string::npos) << what << "\nlacks: " << fragment;
    }
  }
}

// 2 x 32147483648 booleans need 64294967296 bytes; the data element claims 8.
INSTANTIATE_TEST_SUITE_P(
    HostileShapes, ConstantSizeClaims,
    ::testing::Values(
        claim_case{"boolean_shape_of_sixty_gigabytes",
                   "boolean",
                   "bool",
                   {"2", "32147483648"},
                   "0",
                   "8",
                   {"64294967296 bytes", "size 8"}},
        // A smaller lie: 4000000 bytes claimed as 8.
        claim_case{"float_shape_larger_than_its_size",
                   "f32",
                   "fp32",
                   {"1000000"},
                   "0",
                   "8",
                   {"4000000 bytes", "size 8"}},
        // The size agrees with the shape, but the weights hold only 8 bytes.
        claim_case{"size_beyond_the_weights",
                   "f32",
                   "fp32",
                   {"1000000"},
                   "0",
                   "4000000",
                   {"outside the weights of size 8"}},
        // The shape needs fewer bytes than the size claims.
        claim_case{
            "float_shape_smaller_than_its_size", "f32", "fp32", {"1"}, "0", "8", {"4 bytes", "size 8"}},
        // A text block of 8 bytes holds a header for no text at all, not for 2^31 texts.
        claim_case{"string_count_beyond_its_block",
                   "string",
                   "string",
                   {"2147483648"},
                   "0",
                   "8",
                   {"2147483648 texts", "size 8"}}),
    [](const ::testing::TestParamInfo<claim_case>& info) { return std::string(info.param.name); });

TEST(ConstantSizeClaims, AgreeingClaimsAreRead) {
  // Two booleans and two f32 values: one byte and four bytes each.
  struct row {
    const char* type;
    const char* precision;
    const char* size;
  };
  for (const row& r : {row{"boolean", "bool", "2"}, row{"f32", "fp32", "8"}}) {
    const std::string text = one_constant_model(r.type, "2", "0", r.size, r.precision, dims_of({"2"}));
    std::vector<std::uint8_t> bytes = {1, 0, 0, 0, 0, 0, 0x80, 0x3f};
    const core::tensor_handle weights =
        core::tensor_handle_wrap_memory(core::element_type_u8, {bytes.size()}, bytes.data());
    const auto m = dispatcher::core_read_model_from_memory(dispatcher::core_create(""), text, weights);
    auto constant = graph::cast_to_constant(m->results()[0]->input_source_node(0));
    ASSERT_NE(constant, nullptr) << r.type;
    EXPECT_EQ(constant->shape(), (core::static_shape{2})) << r.type;
    EXPECT_EQ(std::memcmp(constant->data(), bytes.data(), constant->byte_size()), 0) << r.type;
  }
}

}  // namespace
}  // namespace inferium::model_reader
