/*
 * Writes and looks up the folding entries in a node's attribute map. The keys of the two markers
 * come from their own type records, so writers and readers meet through the same key functions. A
 * marker counts by its presence alone, while the foldable flag carries a bool; neither kind of
 * entry is consulted when the other is read.
 */
#include "inferium/graph/folding_marker.hpp"

#include "inferium/core/errors.hpp"
#include "inferium/graph/node_base.hpp"

namespace inferium::graph {

namespace {

constexpr const char* null_node_message = "The folding test needs a node";
constexpr const char* no_text_form_message = "A folding marker has no text form: ";
constexpr const char* marker_version_text = "folding1";

core::type_info_record marker_record(const char* name) {
  core::type_info_record record(name, marker_version_text, nullptr);
  // The result is not used; the call is made while the record is still a local that can change,
  // before type_info() shares it as a const static.
  record.get_hash();
  return record;
}

// A missing entry reads as true, so a node counts as foldable until something stores false.
bool flag_of(const core::property_map& attributes) {
  auto it = attributes.find(foldable_flag_key);
  return it == attributes.end() || core::any_as_bool(it->second);
}

}  // namespace

const core::type_info_record& folding_disabled_attribute::type_info() {
  static const core::type_info_record record = marker_record("disable_folding");
  return record;
}

std::string folding_disabled_attribute::attribute_to_text() const {
  INFERIUM_THROW(no_text_form_message, type_info().name);
}

const core::type_info_record& promoted_folding_attribute::type_info() {
  static const core::type_info_record record = marker_record("promoted_folding");
  return record;
}

std::string promoted_folding_attribute::attribute_to_text() const {
  INFERIUM_THROW(no_text_form_message, type_info().name);
}

// The key follows from the record, so changing what type_info() builds can change it as well. Ask
// for it here instead of spelling it out.
const std::string& folding_disabled_attribute_key() {
  static const std::string key = folding_disabled_attribute::type_info().to_text();
  return key;
}

const std::string& promoted_folding_attribute_key() {
  static const std::string key = promoted_folding_attribute::type_info().to_text();
  return key;
}

std::shared_ptr<core::any_impl> make_folding_disabled_holder() {
  return std::make_shared<graph::attribute_holder<folding_disabled_attribute>>(folding_disabled_attribute());
}

std::shared_ptr<core::any_impl> make_promoted_folding_holder() {
  return std::make_shared<graph::attribute_holder<promoted_folding_attribute>>(promoted_folding_attribute());
}

std::pair<core::property_map::iterator, bool> emplace_folding_disabled(core::property_map& attributes,
                                                                       const std::string& key) {
  // The holder is built before the map looks for the key, so it is allocated and dropped again
  // when the key is present.
  return attributes.emplace(key, core::any_value(make_folding_disabled_holder()));
}

bool is_constant_folding_disabled(const graph::node_base* node) {
  INFERIUM_CHECK(node != nullptr, null_node_message);
  return node->attributes().count(folding_disabled_attribute_key()) != 0;
}

void disable_constant_folding(graph::node_base& node) {
  // Nothing counts the calls: after two of them, one enable_constant_folding takes the marker off.
  emplace_folding_disabled(node.attributes(), folding_disabled_attribute_key());
}

void enable_constant_folding(graph::node_base& node) {
  node.attributes().erase(folding_disabled_attribute_key());
}

void add_promoted_folding_attribute(graph::node_base& node) {
  // Assignment replaces an existing entry, whereas the emplace behind disable_constant_folding
  // keeps it.
  node.attributes()[promoted_folding_attribute_key()] = core::any_value(make_promoted_folding_holder());
}

bool has_promoted_folding_attribute(const graph::node_base& node) {
  return node.attributes().count(promoted_folding_attribute_key()) != 0;
}

void remove_promoted_folding_attribute(graph::node_base& node) {
  node.attributes().erase(promoted_folding_attribute_key());
}

// The flag belongs to the node, so all ports of one node give the same answer. The
// folding-disabled marker is not looked at here; a caller that cares must ask
// is_constant_folding_disabled too.
bool port_foldable(const graph::output_port& port) { return flag_of(port.node()->attributes()); }
bool port_foldable(const graph::const_output_port& port) { return flag_of(port.node()->attributes()); }

void set_foldable_flag(graph::node_base& node, bool value) {
  node.attributes()[foldable_flag_key] = core::make_any_value(value);
}

std::string folded_output_name(const graph::node_base& node, std::uint64_t output_count,
                               std::uint64_t index) {
  // With three outputs, index 1 of a node named "split" gives "split.1"; with a single output the
  // name stays "split" and the index is ignored.
  std::string name = node.given_name();
  if (output_count != 1) name += "." + std::to_string(index);
  return name;
}

}  // namespace inferium::graph
