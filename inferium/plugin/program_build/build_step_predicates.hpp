#pragma once
// The node predicates that the catalogue's step classes decide their rewrites with. Op classes
// the predicates test are given by their type records (kind tests follow the parent links;
// "exactly of class" tests compare records), cell classes through the cell_activation_fields
// interface, and the outside tests as function objects, so that each predicate is exact and
// independent of which step uses it.
//
// Nodes outside what a predicate handles (no consumers where one is read, a node of another
// class than the one whose inputs are read, a missing constant input) give false; nothing is
// read out of range.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "inferium/core/partial_shape.hpp"
#include "inferium/core/type_info.hpp"
#include "inferium/core/value_text.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/graph/output_port.hpp"

namespace inferium::plugin {

using node_pointer = std::shared_ptr<graph::node_base>;
using type_record_list = std::vector<core::type_info_record>;

// True when the node's record is the given one or has it among its ancestors.
bool node_has_kind(const graph::node_base* node, const core::type_info_record& kind);
// True when the node's record equals the given one.
bool node_is_exactly(const graph::node_base* node, const core::type_info_record& kind);

// P1 to P3: the node must be of class `op_class`; dimension 0 of input 0 must be static; with a
// 16-bit float output it must equal 1, with any other output type any value passes.
bool leading_dimension_test(const node_pointer& node, const core::type_info_record& op_class);

// P4: input 0's rank is at most 5 (a dynamic rank is the length read's error).
bool input_rank_at_most_five(const node_pointer& node);
// P5: the rank of the output that input 0 reads is at most 5; a dynamic rank is a check failure
// whose message is the node's name followed by producer_rank_message.
inline constexpr const char* producer_rank_message = ": the producer's rank is not static";
bool producer_rank_at_most_five(const node_pointer& node);
// P6: the producer's static rank r is at most 5 and the node's output 0 has rank r.
bool rank_preserving_producer(const node_pointer& node);

// P7: the axes are {1}, or r - 1 values that sorted are 1 .. r - 1.
bool axes_cover_tail(const std::vector<std::int64_t>& axes, std::int64_t r);

// Captured build configuration of P8, P9 and P14.
struct build_predicate_config {
  const core::property_map* holder = nullptr;
  const void* device_info = nullptr;
  std::uint8_t flag = 0;
};
using outside_node_test = std::function<bool(const node_pointer&, std::uint8_t)>;
using outside_device_test = std::function<bool(const void*, const core::property_map*)>;

// P8: output 0 has exactly one consumer, of kind `consumer_kind`, and the outside test holds for it.
bool single_consumer_passes(const node_pointer& node, const core::type_info_record& consumer_kind,
                            const build_predicate_config& config, const outside_node_test& test);
// P9: a node of kind k4 gives the outside test on itself; a node of kind k6 gives P8's rule.
bool kind_or_feeding_kind(const node_pointer& node, const core::type_info_record& k4,
                          const core::type_info_record& k6, const build_predicate_config& config,
                          const outside_node_test& test);

// P10: the first consumer of output 0 (or, when it is of kind `skip_kind`, the first consumer of
// that consumer's output 0) is not of kind `refused_kind`. No such consumer gives false.
bool first_consumer_not_kind(const node_pointer& node, const core::type_info_record& skip_kind,
                             const core::type_info_record& refused_kind);

// P11: a node of kind `op_kind` whose input 1 reads a constant: P7 holds for (the constant's
// values, input 0's static rank), or the constant has no elements.
bool axes_over_tail_or_empty(const node_pointer& node, const core::type_info_record& op_kind);

// P12: exactly two inputs, input 1 a constant; its axes normalised against the static rank r of
// output 0 and sorted are r - k, ..., r - 1 (none 0), with 1 < r <= 5.
bool trailing_axes(const node_pointer& node);

// P13: when the rank is static and at least 2 and dimension 1 is static, stores its length.
bool static_second_dimension(const core::partial_shape& shape, std::int64_t& length);

// P14: the attribute under `attribute_key` in the holder must be true; the node must be of class
// `op_class` with a 16-bit float output 0 and three rank-4 inputs whose static last dimensions
// are all H; with the flag and the device test, H <= 256 passes; otherwise 64 <= H <= 256 and a
// multiple of 16.
inline constexpr const char* last_dimension_attribute_key = "LAST_DIMENSION_RULE";
bool last_dimension_size_test(const node_pointer& node, const core::type_info_record& op_class,
                              const build_predicate_config& config, const outside_device_test& device_test);

// Fields of the cell classes that P15 and P16 read.
class cell_activation_fields {
 public:
  virtual ~cell_activation_fields() = default;
  virtual float cell_float_attribute() const = 0;
  virtual const std::vector<std::string>& cell_activations() const = 0;
};
inline constexpr float default_cell_float_attribute = 0.0f;
const std::vector<std::string>& default_cell_activations();
bool cell_has_default_activations(const graph::node_base& node);

// P15: classes refused (X8, X2) and the accepted class (X5); the state check is the outside
// comparison of the nodes that inputs 0 and 3 read.
using cell_state_check = std::function<bool(const node_pointer&, const node_pointer&)>;
bool cell_varying_second_dimension(const node_pointer& node, const type_record_list& refused,
                                   const core::type_info_record& accepted,
                                   const cell_state_check& state_check);
// P16: refused classes (X7, X1, X4) give false; the accepted class (X3) gives the default test.
bool cell_default_activations(const node_pointer& node, const type_record_list& refused,
                              const core::type_info_record& accepted);

// P18: the port's node is exactly of class k4; the first consumer in list A decides (static input
// shape when also in list B, else true); none gives false.
bool kind_followed_by_listed_consumer(const graph::output_port& port, const core::type_info_record& k4,
                                      const type_record_list& list_a, const type_record_list& list_b);
// P17: every node of the set is a conversion op; the first consumer in list A decides; every
// other consumer must pass P18.
struct conversion_set_capture {
  type_record_list list_a;
  type_record_list list_b;
  core::type_info_record k4;
  type_record_list p18_list_a;
  type_record_list p18_list_b;
};
bool conversion_set_test(const std::vector<graph::output_port>& ports, const conversion_set_capture& capture);

// P19: the match state yields a node (or none); one consumer of its output 0 gives true, any other
// count the outside test of the given node; no node leaves the decision to `undecided`.
using match_state_routine = std::function<node_pointer(const node_pointer&, std::vector<std::int64_t>)>;
bool match_state_test(const node_pointer& node, const std::vector<std::int64_t>& captured,
                      const match_state_routine& state,
                      const std::function<bool(const node_pointer&)>& outside,
                      const std::function<bool(const node_pointer&)>& undecided);

}  // namespace inferium::plugin
