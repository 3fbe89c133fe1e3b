/*
 * Builds constant expressions and gives them the hash and the equality that let them act as map
 * keys. The makers go through make_expression, which fills the payload and then stores its hash;
 * since children are made first, a parent reads their stored hashes instead of walking the tree.
 * Key comparison looks at the stored hashes first and descends into the structure only when they
 * agree. Both hash and equality see a constant source through identity_of, which keeps the two
 * consistent.
 */
#include "inferium/plugin/program_build/constant_expression.hpp"

#include <cstring>
#include <type_traits>

#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/node_base.hpp"

namespace inferium::plugin {

namespace {

// Added to each word before it is XORed in, so that a zero word, such as the hash of an empty
// child, still changes the result.
constexpr std::uint64_t golden = 0x9e3779b9ull;

// 64-bit FNV-1a over the eight bytes of the value, lowest byte first. Taking the bytes by shifts
// makes the result independent of the machine's byte order.
std::uint64_t fnv_of_word(std::uint64_t value) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (int i = 0; i < 8; ++i) {
    h ^= (value >> (8 * i)) & 0xffu;
    h *= 0x100000001b3ull;
  }
  return h;
}

// Sign-extends through int64, so a code of -1 becomes a word with all 64 bits set.
std::uint64_t code_word(std::int32_t code) {
  return static_cast<std::uint64_t>(static_cast<std::int64_t>(code));
}

// What a constant source is keyed by: output type, output shape and the data buffer's address.
struct source_identity {
  std::int32_t type_code = 0;
  core::static_shape shape;
  const void* data = nullptr;
};

// An empty node keeps the defaults: type code 0, empty shape, null data. The data address stands
// for the contents, so two constants with equal bytes in separate buffers are different sources,
// while two nodes over one buffer with the same type and shape are the same source.
source_identity identity_of(const constant_source& source) {
  source_identity id;
  const auto& node = source.node;
  if (node == nullptr) return id;
  if (node->output_count() > 0) {
    id.type_code = node->output_element_type(0).code();
    id.shape = core::partial_shape_to_lengths(node->output_partial_shape(0));
  }
  if (const auto* constant = dynamic_cast<const graph::constant_node*>(node.get()))
    id.data = constant->data();
  return id;
}

// Two empty children are equal, as with a decompression that has no zero point on either side. The
// pointer test spares the descent for shared subtrees; after it, differing hashes settle
// inequality, but equal hashes still need the structural comparison.
bool children_equal(const constant_expression_ptr& a, const constant_expression_ptr& b) {
  if (a == nullptr || b == nullptr) return a == nullptr && b == nullptr;
  if (a == b) return true;
  return a->cached_hash == b->cached_hash && constant_expression_equal(*a, *b);
}

// The payload must be in place before the hash is computed from it. The result is handed out as a
// pointer to const, because a later change of the payload would leave the stored hash stale and
// lose the entry in any map keyed by it.
template <typename Alternative>
constant_expression_ptr make_expression(Alternative alternative) {
  auto expression = std::make_shared<constant_expression>();
  expression->payload = std::move(alternative);
  expression->cached_hash = constant_expression_compute_hash(*expression);
  return expression;
}

}  // namespace

std::uint64_t constant_expression_hash(const constant_expression_ptr& expression) {
  if (expression == nullptr) return 0;
  // A stored 0 counts as "not computed", so an expression that truly hashes to 0 is merely
  // recomputed on each call.
  if (expression->cached_hash != 0) return expression->cached_hash;
  return constant_expression_compute_hash(*expression);
}

std::uint64_t constant_expression_compute_hash(const constant_expression& expression) {
  struct hasher {
    std::uint64_t operator()(const constant_source& s) const {
      const source_identity id = identity_of(s);
      std::uint64_t h = (code_word(id.type_code) + golden) ^
                        (fnv_of_word(reinterpret_cast<std::uintptr_t>(id.data)) + golden);
      for (std::uint64_t extent : id.shape) h ^= fnv_of_word(extent) + golden;
      return h;
    }
    std::uint64_t operator()(const concatenation& c) const {
      std::uint64_t h = fnv_of_word(static_cast<std::uint64_t>(c.axis)) + golden;
      // XOR ignores order: parts {A, B} and {B, A} hash alike, as do shapes {2, 3} and {3, 2}.
      // That is only a collision, because equality compares position by position.
      for (const auto& part : c.parts) h ^= constant_expression_hash(part) + golden;
      return h;
    }
    std::uint64_t operator()(const decompression& d) const {
      std::uint64_t h = (constant_expression_hash(d.weights) + golden) ^
                        (constant_expression_hash(d.zero_point) + golden) ^
                        (constant_expression_hash(d.scale) + golden) ^ (code_word(d.result_type) + golden);
      for (std::uint64_t extent : d.result_shape) h ^= fnv_of_word(extent) + golden;
      return h;
    }
    std::uint64_t operator()(const transposition& t) const {
      std::uint64_t h = constant_expression_hash(t.input) + golden;
      // Negative order values are converted to their unsigned 64-bit form, which keeps them
      // distinct from the positive ones.
      for (std::int64_t v : t.order) h ^= fnv_of_word(static_cast<std::uint64_t>(v)) + golden;
      return h;
    }
    std::uint64_t operator()(const conversion& c) const {
      return (code_word(c.result_type) + golden) ^ (constant_expression_hash(c.input) + golden);
    }
  };
  // std::visit raises std::bad_variant_access for a union without value.
  return std::visit(hasher{}, expression.payload);
}

bool constant_expression_equal(const constant_expression& a, const constant_expression& b) {
  if (a.alternative_index() != b.alternative_index()) return false;
  // The indices are equal here, so both expressions are without value; returning now keeps
  // std::visit below from throwing.
  if (a.alternative_index() < 0) return true;
  // Both hold the same alternative; each overload compares two of one kind.
  struct comparer {
    bool operator()(const constant_source& x, const constant_source& y) const {
      const source_identity p = identity_of(x);
      const source_identity q = identity_of(y);
      return p.shape == q.shape && p.type_code == q.type_code && p.data == q.data;
    }
    bool operator()(const concatenation& x, const concatenation& y) const {
      if (x.axis != y.axis || x.parts.size() != y.parts.size()) return false;
      for (std::size_t i = 0; i < x.parts.size(); ++i) {
        if (!children_equal(x.parts[i], y.parts[i])) return false;
      }
      return true;
    }
    bool operator()(const decompression& x, const decompression& y) const {
      // The cheap field comparisons come first, so the recursion into the three children starts
      // only when type and shape match.
      return x.result_type == y.result_type && x.result_shape == y.result_shape &&
             children_equal(x.weights, y.weights) && children_equal(x.zero_point, y.zero_point) &&
             children_equal(x.scale, y.scale);
    }
    bool operator()(const transposition& x, const transposition& y) const {
      return x.order == y.order && children_equal(x.input, y.input);
    }
    bool operator()(const conversion& x, const conversion& y) const {
      return x.result_type == y.result_type && children_equal(x.input, y.input);
    }
  };
  // Visiting a alone is enough: the index test above guarantees that b holds the same alternative,
  // so std::get cannot throw.
  return std::visit(
      [&b](const auto& x) { return comparer{}(x, std::get<std::decay_t<decltype(x)>>(b.payload)); },
      a.payload);
}

// Agrees with constant_expression_hash, as a hash map requires: empty keys are equal to each other
// and all hash to 0.
bool constant_expression_key_equal::operator()(const constant_expression_ptr& a,
                                               const constant_expression_ptr& b) const {
  if (a == nullptr || b == nullptr) return a == nullptr && b == nullptr;
  return a->cached_hash == b->cached_hash && constant_expression_equal(*a, *b);
}

constant_expression_ptr make_constant_source_expression(std::shared_ptr<graph::node_base> node) {
  return make_expression(constant_source{std::move(node)});
}

constant_expression_ptr make_concatenation_expression(std::vector<constant_expression_ptr> parts,
                                                      std::int64_t axis) {
  return make_expression(concatenation{std::move(parts), axis});
}

// Keeps only the code of the result type; the evaluator rebuilds the element type from it when it
// allocates the result.
constant_expression_ptr make_decompression_expression(constant_expression_ptr weights,
                                                      constant_expression_ptr zero_point,
                                                      constant_expression_ptr scale,
                                                      core::element_type result_type,
                                                      core::static_shape result_shape) {
  return make_expression(decompression{std::move(weights), std::move(zero_point), std::move(scale),
                                       result_type.code(), std::move(result_shape)});
}

constant_expression_ptr make_transposition_expression(constant_expression_ptr input,
                                                      std::vector<std::int64_t> order) {
  return make_expression(transposition{std::move(input), std::move(order)});
}

constant_expression_ptr make_conversion_expression(constant_expression_ptr input,
                                                   core::element_type result_type) {
  return make_expression(conversion{std::move(input), result_type.code()});
}

}  // namespace inferium::plugin
