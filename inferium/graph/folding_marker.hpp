#pragma once
// The runtime attributes by which constant folding marks nodes: the marker that switches folding
// off for a node, the marker of nodes that fold in 32-bit floats on behalf of 16-bit float types,
// and the flag that records whether a node's value can be folded; with the routines that write and
// read them and the name a folded output's constant takes.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "inferium/core/any_impl.hpp"
#include "inferium/core/any_value.hpp"
#include "inferium/core/type_info.hpp"
#include "inferium/graph/output_port.hpp"
#include "inferium/graph/runtime_attribute.hpp"

namespace inferium::graph {
class node_base;
}

namespace inferium::graph {

// Present on a node whose outputs must not be folded into constants. Stored under the text of its
// record; it carries no data and has no text form.
class folding_disabled_attribute final : public graph::runtime_attribute {
 public:
  static const core::type_info_record& type_info();
  const core::type_info_record& get_type_info() const override { return type_info(); }
  // Raises: the marker has no text form.
  std::string attribute_to_text() const override;
};

// Present on a node whose folding runs on a copy over 32-bit float inputs.
class promoted_folding_attribute final : public graph::runtime_attribute {
 public:
  static const core::type_info_record& type_info();
  const core::type_info_record& get_type_info() const override { return type_info(); }
  std::string attribute_to_text() const override;
};

// The runtime-attribute keys of the two markers: the texts of their records.
const std::string& folding_disabled_attribute_key();
const std::string& promoted_folding_attribute_key();
// The key of the foldable flag (a bool value); 13 characters.
inline constexpr const char* foldable_flag_key = "foldable_flag";

// Value holders of fresh markers.
std::shared_ptr<core::any_impl> make_folding_disabled_holder();
std::shared_ptr<core::any_impl> make_promoted_folding_holder();

// Inserts a fresh folding-disabled marker under `key` unless the key is present; returns the entry
// and whether it was inserted.
std::pair<core::property_map::iterator, bool> emplace_folding_disabled(core::property_map& attributes,
                                                                       const std::string& key);

// True when the node carries the folding-disabled marker; a null node is a check failure.
bool is_constant_folding_disabled(const graph::node_base* node);
// Puts the marker on the node; a marker already there stays.
void disable_constant_folding(graph::node_base& node);
// Takes the marker off the node (nothing when absent).
void enable_constant_folding(graph::node_base& node);
// Puts a fresh promoted-folding marker on the node, replacing one already there.
void add_promoted_folding_attribute(graph::node_base& node);
bool has_promoted_folding_attribute(const graph::node_base& node);
void remove_promoted_folding_attribute(graph::node_base& node);

// The foldable flag of the port's node: true when missing. A value that does not read as a bool is
// the bad-cast error of the value.
bool port_foldable(const graph::output_port& port);
bool port_foldable(const graph::const_output_port& port);
// True unless some port's node carries the foldable flag false (true for an empty range).
template <typename Iterator>
bool inputs_foldable(Iterator first, Iterator last) {
  for (; first != last; ++first) {
    if (!port_foldable(*first)) return false;
  }
  return true;
}
// Writes the flag, inserting or replacing the entry.
void set_foldable_flag(graph::node_base& node, bool value);

// The name of the constant that replaces output `index` of a node with `output_count` outputs: the
// node's name, followed by "." and the index when the count is not 1.
std::string folded_output_name(const graph::node_base& node, std::uint64_t output_count, std::uint64_t index);

}  // namespace inferium::graph
