// The model hash: unchanged by names and by the order in which equal models were built, changed by
// any byte of a weight, by attributes and by structure; and the cache key built on it.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/host/codegen/buffer_hash.hpp"
#include "inferium/transformations/steps/model_hash_step.hpp"
#include "inferium/transformations/xml/xml_model_write_step.hpp"
#include "tests/support/xml_writer_test_ops.hpp"

namespace inferium::transformations {
namespace {

using testing::sample_attribute_op;

struct built {
  std::shared_ptr<graph::model> m;
  std::shared_ptr<graph::constant_node> weight;
  std::shared_ptr<sample_attribute_op> op;
};

// A parameter and a weight feeding the test op, twice over (two branches), and two results.
// `reversed` creates the nodes in the opposite order, so that their instance numbers and
// addresses differ from the other form.
built build(bool reversed, std::vector<float> values = {1, 2, 3, 4, 5, 6}) {
  built b;
  auto p = graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_text("[2,3]"));
  std::shared_ptr<graph::constant_node> w1, w2;
  if (reversed) {
    w2 = std::make_shared<graph::constant_node>(core::element_type_f32, core::static_shape{2, 3},
                                                std::vector<float>{6, 5, 4, 3, 2, 1});
    w1 = std::make_shared<graph::constant_node>(core::element_type_f32, core::static_shape{2, 3}, values);
  } else {
    w1 = std::make_shared<graph::constant_node>(core::element_type_f32, core::static_shape{2, 3}, values);
    w2 = std::make_shared<graph::constant_node>(core::element_type_f32, core::static_shape{2, 3},
                                                std::vector<float>{6, 5, 4, 3, 2, 1});
  }
  auto a = std::make_shared<sample_attribute_op>(
      graph::output_port_list{p->output_port(0), w1->output_port(0)}, 1);
  auto c = std::make_shared<sample_attribute_op>(
      graph::output_port_list{p->output_port(0), w2->output_port(0)}, 1);
  b.m = graph::model::construct_results_parameters(
      {graph::make_result_node(a->output_port(0)), graph::make_result_node(c->output_port(0))}, {p},
      "hashed");
  b.weight = w1;
  b.op = a;
  return b;
}

// An empty constant's value has no bytes: whatever its one-byte block holds never reaches the hash.
TEST(ModelHash, EmptyConstantsHashTheSameWhateverTheirBlockHolds) {
  for (const core::static_shape& shape : {core::static_shape{0}, core::static_shape{3, 0}}) {
    auto c = std::make_shared<graph::constant_node>(false, core::element_type_f32, shape);
    auto m =
        graph::model::construct_results_parameters({graph::make_result_node(c->output_port(0))}, {}, "empty");
    ASSERT_NE(c->data(), nullptr);
    auto* block = static_cast<unsigned char*>(c->data());
    block[0] = 0xab;
    const std::uint64_t h = compute_model_hash(m);
    EXPECT_EQ(compute_model_hash(m), h);
    block[0] = 0x5c;
    EXPECT_EQ(compute_model_hash(m), h);
    EXPECT_EQ(compute_model_hash(m), h);
  }
}

TEST(ModelHash, NamesAndBuildOrderDoNotMatter) {
  built first = build(false);
  const std::uint64_t h = compute_model_hash(first.m);
  EXPECT_EQ(compute_model_hash(first.m), h);
  EXPECT_EQ(compute_model_hash(build(false).m), h);
  EXPECT_EQ(compute_model_hash(build(true).m), h);
  for (const graph::node_ptr& node : first.m->ordered_nodes())
    node->set_given_name("renamed_" + node->given_name());
  EXPECT_EQ(compute_model_hash(first.m), h);
  std::uint64_t from_step = 0;
  model_hash_step step(&from_step);
  EXPECT_FALSE(step.run_on_model(first.m));
  EXPECT_EQ(from_step, h);
}

TEST(ModelHash, EveryWeightByteAttributesAndStructureCount) {
  const std::uint64_t h = compute_model_hash(build(false).m);
  for (std::size_t byte = 0; byte < 24; byte += 5) {
    built b = build(false);
    static_cast<unsigned char*>(b.weight->data())[byte] ^= 0x10;
    EXPECT_NE(compute_model_hash(b.m), h) << byte;
  }
  built attr = build(false);
  attr.op->values.count = 8;
  EXPECT_NE(compute_model_hash(attr.m), h);
  built kept = build(false);
  kept.op->values.count = -7;
  EXPECT_EQ(compute_model_hash(kept.m), h);
}

// Keeps every block a serializer writes, as the description sink receives them.
class recording_buffer final : public std::streambuf {
 public:
  std::vector<std::string> blocks;

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    if (n > 0) blocks.emplace_back(s, static_cast<std::size_t>(n));
    return n;
  }
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    blocks.emplace_back(1, traits_type::to_char_type(c));
    return c;
  }
};

// The model hash folds the host buffer hash of every description block and of every distinct
// weight block.
TEST(ModelHash, FoldsTheHostBufferHashOfDescriptionAndWeights) {
  built b = build(false);
  recording_buffer recorded;
  weights_hash_sink weights_sink;
  std::ostream description(&recorded), weights(&weights_sink);
  serialize_model_xml(description, weights, *b.m, 0, true);
  description.flush();
  ASSERT_FALSE(recorded.blocks.empty());
  std::uint64_t description_state = 0;
  for (const std::string& block : recorded.blocks)
    description_state =
        hash_combine64(description_state, host::compute_buffer_hash(block.data(), block.size()));
  // The layer order meets the second branch's weight first.
  const std::vector<float> first = {6, 5, 4, 3, 2, 1}, second = {1, 2, 3, 4, 5, 6};
  std::uint64_t weights_state = 0;
  weights_state = hash_combine64(weights_state, host::compute_buffer_hash(first.data(), 24));
  weights_state = hash_combine64(weights_state, host::compute_buffer_hash(second.data(), 24));
  EXPECT_EQ(weights_sink.state(), weights_state);
  EXPECT_EQ(compute_model_hash(b.m), hash_combine64(hash_combine64(0, description_state), weights_state));
}

TEST(ModelHash, ARepeatedConstantAddsNothingToTheWeightsButChangesTheDescription) {
  // Both branches use equal weights: the second block is the first one again.
  built twice = build(false, {6, 5, 4, 3, 2, 1});
  weights_hash_sink weights_sink;
  description_hash_sink description_sink;
  std::ostream description(&description_sink), weights(&weights_sink);
  serialize_model_xml(description, weights, *twice.m, 0, true);
  const std::vector<float> block = {6, 5, 4, 3, 2, 1};
  EXPECT_EQ(weights_sink.state(), hash_combine64(0, content_hash64(block.data(), 24)));
  // Written to a plain stream, the shared block appears once.
  std::ostringstream plain_description, plain_weights;
  serialize_model_xml(plain_description, plain_weights, *twice.m, 0, false);
  EXPECT_EQ(plain_weights.str().size(), 24u);
  EXPECT_NE(compute_model_hash(twice.m), compute_model_hash(build(false).m));
}

TEST(ModelObjectCacheKey, BuiltOnTheHashStep) {
  const core::property_map properties = {{"device", core::any_value("x")}};
  built b = build(false);
  const std::string key = model_object_cache_key_by_hash_step(b.m, properties);
  for (const graph::node_ptr& node : b.m->ordered_nodes()) node->set_given_name("other");
  EXPECT_EQ(model_object_cache_key_by_hash_step(b.m, properties), key);
  EXPECT_EQ(model_object_cache_key_by_hash_step(build(true).m, properties), key);
  EXPECT_NE(model_object_cache_key_by_hash_step(b.m, {{"device", core::any_value("y")}}), key);
  built changed = build(false);
  static_cast<unsigned char*>(changed.weight->data())[0] ^= 1;
  EXPECT_NE(model_object_cache_key_by_hash_step(changed.m, properties), key);
  built marked = build(false);
  marked.op->attributes()["mark"] = core::any_value("1");
  EXPECT_NE(model_object_cache_key_by_hash_step(marked.m, properties), key);
}

}  // namespace
}  // namespace inferium::transformations
