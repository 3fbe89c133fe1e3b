#pragma once
// Constant expressions: immutable, hashed recipes that say how one constant tensor of a device
// program is obtained from constant nodes (as it is, concatenated, decompressed, transposed or
// converted). They serve as the recipe for evaluation and as keys of the constant cache, so equal
// recipes share one tensor. The hash is computed once, bottom-up, by the makers.

#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

#include "inferium/core/element_type.hpp"
#include "inferium/core/partial_shape.hpp"

namespace inferium::graph {
class node_base;
}

namespace inferium::plugin {

struct constant_expression;
using constant_expression_ptr = std::shared_ptr<const constant_expression>;

struct constant_source {
  std::shared_ptr<graph::node_base> node;  // a constant node; its single output is the tensor
};
struct concatenation {
  std::vector<constant_expression_ptr> parts;
  std::int64_t axis = 0;
};
struct decompression {
  constant_expression_ptr weights;
  constant_expression_ptr zero_point;  // may be empty
  constant_expression_ptr scale;
  std::int32_t result_type = 0;
  core::static_shape result_shape;
};
struct transposition {
  constant_expression_ptr input;
  std::vector<std::int64_t> order;
};
struct conversion {
  constant_expression_ptr input;
  std::int32_t result_type = 0;
};

struct constant_expression {
  // Alternatives 0 to 4 in this order; valueless_by_exception stands for "no value".
  std::variant<constant_source, concatenation, decompression, transposition, conversion> payload;
  std::uint64_t cached_hash = 0;

  // 0 to 4, or -1 when the union holds no value.
  std::int8_t alternative_index() const {
    return payload.valueless_by_exception() ? std::int8_t{-1} : static_cast<std::int8_t>(payload.index());
  }
};

constant_expression_ptr make_constant_source_expression(std::shared_ptr<graph::node_base> node);
constant_expression_ptr make_concatenation_expression(std::vector<constant_expression_ptr> parts,
                                                      std::int64_t axis);
constant_expression_ptr make_decompression_expression(constant_expression_ptr weights,
                                                      constant_expression_ptr zero_point,
                                                      constant_expression_ptr scale,
                                                      core::element_type result_type,
                                                      core::static_shape result_shape);
constant_expression_ptr make_transposition_expression(constant_expression_ptr input,
                                                      std::vector<std::int64_t> order);
constant_expression_ptr make_conversion_expression(constant_expression_ptr input,
                                                   core::element_type result_type);

// 0 for an empty pointer; the cached hash, or the hash computed afresh when the cached one is 0.
std::uint64_t constant_expression_hash(const constant_expression_ptr& expression);
// The hash of one node computed from its fields and its children's hashes.
std::uint64_t constant_expression_compute_hash(const constant_expression& expression);
// Structural equality; constant sources compare the identity of their data buffers.
bool constant_expression_equal(const constant_expression& a, const constant_expression& b);

struct constant_expression_key_hash {
  std::size_t operator()(const constant_expression_ptr& key) const {
    return static_cast<std::size_t>(constant_expression_hash(key));
  }
};
struct constant_expression_key_equal {
  bool operator()(const constant_expression_ptr& a, const constant_expression_ptr& b) const;
};

}  // namespace inferium::plugin
