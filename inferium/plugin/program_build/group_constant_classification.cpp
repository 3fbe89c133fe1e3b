// Step 7 of the first chain: the weight and constant groups whose members hold one value in every
// instance are kept inside the shared sub-model; every other constant becomes a run-time input of
// the sub-model with one source per instance.

#include "inferium/plugin/program_build/group_constant_classification.hpp"

#include <cstdint>
#include <cstring>
#include <sstream>

#include "inferium/core/element_type.hpp"
#include "inferium/core/errors.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/graph/output_port.hpp"
#include "inferium/plugin/program_build/constant_key.hpp"
#include "inferium/plugin/program_build/group_chain_steps.hpp"
#include "inferium/plugin/verbose_trace.hpp"

namespace inferium::plugin {

namespace {

// A rank-0 shape, or a rank-1 shape of at most this many elements, is small.
constexpr std::uint64_t small_constant_elements = 10;

// The rank matters as well as the count: shapes {} and {10} are small, while {11} and {1, 1} are
// not.
bool is_small(const core::static_shape& shape) {
  return shape.empty() || (shape.size() == 1 && shape[0] <= small_constant_elements);
}

// Accepts one element at whatever rank: {} passes because the loop has nothing to reject, {1, 1,
// 1} passes, and {0} or {1, 2} fails.
bool holds_one_element(const core::static_shape& shape) {
  for (std::uint64_t d : shape) {
    if (d != 1) return false;
  }
  return true;
}

std::string describe(const graph::node_base& node) {
  std::ostringstream out;
  graph::node_describe(out, node);
  return out.str();
}

// Callers dereference the result without a test of their own, so a node that is not a constant
// must end here with an error.
std::shared_ptr<graph::constant_node> as_constant(const std::shared_ptr<graph::node_base>& node) {
  auto constant = graph::cast_to_constant(node);
  INFERIUM_CHECK(constant != nullptr, "a member of a constant group is not a constant");
  return constant;
}

// The constant's bytes; a shape with elements but no data is a general error.
std::vector<unsigned char> raw_bytes(const graph::constant_node& constant) {
  const std::uint64_t size = constant.byte_size();
  std::vector<unsigned char> bytes(size);
  // A constant without bytes returns before its data pointer is asked for, so a null pointer
  // counts as an error only when there is something to copy.
  if (size == 0) return bytes;
  const void* data = constant.data();
  INFERIUM_CHECK(data != nullptr, "the constant ", constant.given_name(), " has no data for its ", size,
                 " bytes");
  std::memcpy(bytes.data(), data, size);
  return bytes;
}

}  // namespace

std::vector<std::uint64_t> constant_bool_values(const std::shared_ptr<graph::node_base>& node) {
  const auto constant = as_constant(node);
  INFERIUM_CHECK(constant->element_type() == core::element_type_boolean, "the constant ", node->given_name(),
                 " is not boolean");
  const std::vector<unsigned char> bytes = raw_bytes(*constant);
  const std::uint64_t count = constant->element_count();
  // The packing loop reads one byte for each element, so this check keeps it inside the buffer.
  INFERIUM_CHECK(bytes.size() >= count, "the boolean constant ", node->given_name(), " holds too few bytes");
  // The word count is rounded up, so 65 values take two words. Value 70 would be bit 6 of word 1.
  // The unused high bits of the last word stay zero, which lets constant_data_equal compare whole
  // words.
  std::vector<std::uint64_t> words((count + 63) / 64, 0);
  for (std::uint64_t i = 0; i < count; ++i) {
    if (bytes[i] != 0) words[i / 64] |= std::uint64_t{1} << (i % 64);
  }
  return words;
}

bool constant_data_equal(const std::shared_ptr<graph::node_base>& reference,
                         const std::shared_ptr<graph::node_base>& other) {
  const auto a = as_constant(reference);
  const auto b = as_constant(other);
  const core::element_type type = a->element_type();
  // The reference's type alone picks the comparison. A reference type without a case raises the
  // error at the end, even when both constants hold identical data.
  switch (type.code()) {
    case core::element_type_boolean.code():
      if (b->element_type() != type) return false;
      // The counts are compared first because the packed words do not carry them: three false
      // values and five false values both give a single zero word. Packing also makes the bytes 1
      // and 255 equal, since both mean true.
      return a->element_count() == b->element_count() && constant_bool_values(a) == constant_bool_values(b);
    case core::element_type_f32.code(): {
      if (b->element_type() != type) return false;
      const auto x = raw_bytes(*a);
      const auto y = raw_bytes(*b);
      if (x.size() != y.size()) return false;
      // The values are copied out byte by byte into real floats, because a byte comparison would
      // separate +0 from -0 and would call two identical NaN patterns equal.
      for (std::size_t i = 0; i + sizeof(float) <= x.size(); i += sizeof(float)) {
        float p = 0.0f;
        float q = 0.0f;
        std::memcpy(&p, x.data() + i, sizeof(float));
        std::memcpy(&q, y.data() + i, sizeof(float));
        if (!(p == q)) return false;
      }
      return true;
    }
    case core::element_type_f16.code():
    case core::element_type_i4.code():
    case core::element_type_u4.code():
    case core::element_type_i16.code():
    case core::element_type_u16.code():
    case core::element_type_i32.code():
    case core::element_type_i64.code():
      // Byte comparison is exact for the integers. For f16 it means that +0 and -0 differ and that
      // identical NaN patterns are equal, unlike in the f32 case.
      if (b->element_type() != type) return false;
      return raw_bytes(*a) == raw_bytes(*b);
    default:
      break;
  }
  std::ostringstream port;
  graph::output_port_print(port, reference->output_port(0));
  INFERIUM_THROW("the values of ", port.str(), " cannot be compared: its element type is not handled");
}

bool all_constants_equal(const program_node_set& nodes, const std::shared_ptr<graph::node_base>& reference) {
  const core::static_shape& shape = reference->output_port(0).static_shape();
  for (const auto& node : nodes) {
    // The data comparison looks at byte sizes or element counts, not at dimensions, so {} and {1}
    // with the same value would pass it. The shape test must therefore stand beside it.
    if (node->output_port(0).static_shape() != shape) return false;
    // When the reference is itself in the set it is compared with itself too, so an f32 group
    // containing NaN never counts as equal, not even with one member.
    if (!constant_data_equal(reference, node)) return false;
  }
  return true;
}

void classify_constant_group(const constant_index& index, program_group& group, const name_group& names) {
  program_node_set members;
  members.max_load_factor(1.0f);
  members.rehash(8);
  for (const auto& member : names) members.insert(index.at(member));
  if (members.empty()) return;
  // The set has no order, so which member serves as reference is unspecified; the shape and type
  // tests below look at this one member, and all_constants_equal then holds the others to it.
  const std::shared_ptr<graph::node_base> reference = *members.begin();
  const core::static_shape shape = reference->output_port(0).static_shape();
  const core::element_type type = reference->output_port(0).element_type();
  INFERIUM_TRACE(5, "constant group of ", describe(*reference));
  trace_indent_guard indent;
  bool sharable = false;
  // An i32 group of shape {4} is compared here. An f32 group of shape {4} fails both branches and
  // is fed per instance, while f32 of shape {1, 1} is compared by the second branch. An i32 group
  // of shape {1, 1} is neither small nor a float, so it is fed per instance as well.
  if (is_small(shape) && !core::element_type_is_real(type)) {
    sharable = all_constants_equal(members, reference);
  } else if ((type == core::element_type_f32 || type == core::element_type_f16) && holds_one_element(shape)) {
    sharable = all_constants_equal(members, reference);
  }
  if (!sharable) {
    INFERIUM_TRACE(5, "the group is fed per instance");
    return;
  }
  INFERIUM_TRACE(5, "the group holds one value and stays in the sub-model");
  // The node of every instance is kept, not just the reference, so a lookup in kept_nodes succeeds
  // for whichever instance's constant is asked about.
  for (const auto& node : members) group.kept_nodes.insert(node);
}

void classify_group_constants(program_build_context& context, const std::string& key) {
  INFERIUM_TRACE(4, "classifying the constants of group \"", key, "\" of ", context.model->name());
  trace_indent_guard indent;
  program_group& group = context.groups.at(key);
  const layer_group_entry& entry = context.layer_cache.groups.at(key);
  // With a single instance there is nothing to compare, so the choice is left to the step that the
  // second chain uses, and the name groups are not read.
  if (group.steps.size() == 1) {
    INFERIUM_TRACE(4, "one instance: its small constants stay in the sub-model");
    trace_indent_guard inner;
    collect_small_constants(context, key);
    return;
  }
  // The index must span all instance models before a group is classified, because the members of
  // one name group come from different instances.
  constant_index index;
  for (const auto& model : group.instance_models) {
    INFERIUM_CHECK(model != nullptr, "an instance model of group \"", key, "\" is missing");
    for (const auto& node : model->ordered_nodes()) {
      if (graph::is_constant_node(node)) index[constant_match_key(node)] = node;
    }
  }
  for (const auto& names : entry.weight_groups) classify_constant_group(index, group, names);
  for (const auto& names : entry.constant_groups) {
    if (names.empty()) INFERIUM_THROW("a constant group of group \"", key, "\" has no member");
    // A lone member is kept whatever its type, shape or size, without a comparison.
    // check_group_coverage accepts such a group for any number of instances.
    if (names.size() == 1) {
      group.kept_nodes.insert(index.at(*names.begin()));
      continue;
    }
    classify_constant_group(index, group, names);
  }
}

}  // namespace inferium::plugin
