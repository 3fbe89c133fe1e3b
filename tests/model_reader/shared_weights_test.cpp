// Constants read from weights that outlive them: a shared weights block (or a mapped weights
// file) lets each constant show its bytes in place and keep the block alive, where a plain block
// is copied. A constant whose bytes do not suit its element's alignment is copied all the same.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "inferium/dispatcher/engine_core.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/host/readers/shared_weights_block.hpp"

namespace inferium::model_reader {
namespace {

// One f32 constant of four values at `offset` feeding one result.
std::string four_floats_at(std::uint64_t offset) {
  return R"(<?xml version="1.0"?>
<net name="shared" version="11">
  <layers>
    <layer id="0" name="weights" type="const" version="opset1">
      <data element_type="f32" shape="4" offset=")" +
         std::to_string(offset) + R"(" size="16"/>
      <output><port id="0" precision="fp32"><dim>4</dim></port></output>
    </layer>
    <layer id="1" name="out" type="result" version="opset1">
      <input><port id="0"><dim>4</dim></port></input>
    </layer>
  </layers>
  <edges><edge from-layer="0" from-port="0" to-layer="1" to-port="0"/></edges>
</net>
)";
}

const graph::constant_node& only_constant(graph::model& m) {
  for (const auto& node : m.ordered_nodes()) {
    if (auto c = std::dynamic_pointer_cast<graph::constant_node>(node)) return *c;
  }
  throw std::runtime_error("no constant");
}

std::shared_ptr<graph::model> read_from_blocks(const std::string& text,
                                               const std::shared_ptr<host::aligned_buffer>& weights) {
  auto description = std::make_shared<host::shared_weights_block>(text.data(), text.size(), nullptr);
  return dispatcher::core_create("")->read_model_from_buffers(description, weights);
}

struct placement_case {
  const char* name;
  std::uint64_t offset;
  bool shared_block;
  bool in_place;
};

class shared_weights : public ::testing::TestWithParam<placement_case> {};

TEST_P(shared_weights, constants_show_the_bytes_in_place_only_where_the_block_outlives_them) {
  const placement_case& c = GetParam();
  const float values[4] = {1.5f, -2.0f, 3.25f, 1e-3f};
  // 64-aligned storage: offset 0 and 4 suit an f32, offset 2 does not.
  auto storage =
      std::shared_ptr<std::uint8_t>(static_cast<std::uint8_t*>(::operator new(64, std::align_val_t(64))),
                                    [](std::uint8_t* p) { ::operator delete(p, std::align_val_t(64)); });
  std::memset(storage.get(), 0, 64);
  std::memcpy(storage.get() + c.offset, values, sizeof(values));
  std::weak_ptr<std::uint8_t> storage_seen = storage;
  std::shared_ptr<host::aligned_buffer> weights;
  if (c.shared_block) {
    weights = std::make_shared<host::shared_weights_block>(storage.get(), 64, storage);
  } else {
    // A plain block of the same bytes, which is no shared weights block.
    weights = std::make_shared<host::aligned_buffer>(64, 64);
    std::memcpy(weights->data(), storage.get(), 64);
  }
  const std::uint8_t* where = static_cast<const std::uint8_t*>(weights->data()) + c.offset;
  std::shared_ptr<graph::model> m = read_from_blocks(four_floats_at(c.offset), weights);
  weights.reset();
  storage.reset();
  const graph::constant_node& constant = only_constant(*m);
  float read[4];
  std::memcpy(read, constant.data(), sizeof(read));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(read[i], values[i]) << i;
  EXPECT_EQ(constant.data() == where, c.in_place);
  // The bytes shown in place stay while the model holds them and go with it.
  EXPECT_EQ(!storage_seen.expired(), c.in_place && c.shared_block);
  m.reset();
  EXPECT_TRUE(storage_seen.expired());
}

INSTANTIATE_TEST_SUITE_P(placements, shared_weights,
                         ::testing::Values(placement_case{"shared_aligned", 0, true, true},
                                           placement_case{"shared_at_four", 4, true, true},
                                           placement_case{"shared_misaligned_copies", 2, true, false},
                                           placement_case{"plain_block_copies", 0, false, false}),
                         [](const ::testing::TestParamInfo<placement_case>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace inferium::model_reader
