#pragma once
// Host evaluation of a small device-step fixture: the model is computed from one list of values
// per parameter (in the model's parameter order) and every result is read back as doubles. The
// 4-bit integer types are packed here, two elements a byte, the even element in the low nibble.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "inferium/core/tensor.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/model_evaluation.hpp"
#include "tests/support/typed_value_tensors.hpp"

namespace inferium::transformations::device_test {

struct fed_value {
  core::element_type type;
  core::static_shape shape;
  std::vector<double> values;
};

inline core::tensor_handle fed_tensor(const fed_value& v) {
  if (v.type != core::element_type_i4 && v.type != core::element_type_u4)
    return testing::tensor_from_doubles(v.type, v.shape, v.values);
  core::tensor_handle t = core::tensor_handle_allocate(v.type, v.shape, core::make_default_allocator());
  auto* bytes = static_cast<std::uint8_t*>(core::tensor_handle_data(t));
  for (std::size_t i = 0; i < (v.values.size() + 1) / 2; ++i) bytes[i] = 0;
  for (std::size_t i = 0; i < v.values.size(); ++i) {
    const auto nibble = static_cast<std::uint8_t>(static_cast<std::int64_t>(v.values[i]) & 0xF);
    bytes[i / 2] |= static_cast<std::uint8_t>(i % 2 == 0 ? nibble : nibble << 4);
  }
  return t;
}

// Every result of the model, in result order.
inline std::vector<std::vector<double>> evaluate_model(graph::model& m,
                                                       const std::vector<fed_value>& inputs) {
  graph::tensor_list in;
  for (const auto& v : inputs) in.push_back(fed_tensor(v));
  graph::tensor_list outputs(m.results().size());
  core::property_map context;
  graph::model_evaluate(m, outputs, in, context);
  std::vector<std::vector<double>> values;
  for (const auto& t : outputs) values.push_back(testing::tensor_doubles(t));
  return values;
}

// Concatenation along the axis of blocks of equal rank, given as flat row-major lists with their
// shapes (which agree outside the axis).
inline std::vector<double> concatenated(const std::vector<std::vector<double>>& parts,
                                        const std::vector<core::static_shape>& shapes, std::size_t axis) {
  std::vector<double> v;
  std::uint64_t outer = 1;
  for (std::size_t i = 0; i < axis; ++i) outer *= shapes[0][i];
  for (std::uint64_t o = 0; o < outer; ++o) {
    for (std::size_t p = 0; p < parts.size(); ++p) {
      std::uint64_t inner = 1;
      for (std::size_t i = axis; i < shapes[p].size(); ++i) inner *= shapes[p][i];
      v.insert(v.end(), parts[p].begin() + static_cast<std::ptrdiff_t>(o * inner),
               parts[p].begin() + static_cast<std::ptrdiff_t>((o + 1) * inner));
    }
  }
  return v;
}

inline void expect_near_values(const std::vector<double>& actual, const std::vector<double>& expected,
                               double relative) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_NEAR(actual[i], expected[i], relative * (1.0 + std::abs(expected[i]))) << "at " << i;
}

}  // namespace inferium::transformations::device_test
