/*
 * Stores two kinds of marker, one in an input's attributes and one in a node's, each under the
 * text of its own type record. The add functions wrap a new marker in a marker_holder inside an
 * any_value, and the has functions test for the key alone.
 */
#include "inferium/graph/input_marker_attribute.hpp"

#include "inferium/core/any_holder.hpp"
#include "inferium/core/errors.hpp"

namespace inferium::graph {

namespace {

constexpr const char* marker_version = "attribute1";

core::type_info_record marker_record(const char* name) {
  core::type_info_record r(name, marker_version, nullptr);
  r.get_hash();
  return r;
}

template <typename Marker>
core::any_value marker_value() {
  return core::any_value(std::make_shared<marker_holder<Marker>>(std::make_shared<Marker>()));
}

}  // namespace

const core::type_info_record& input_marker_attribute::type_info() {
  static const core::type_info_record record = marker_record("input_marker");
  return record;
}

const std::string& input_marker_attribute::key() {
  static const std::string text = type_info().to_text();
  return text;
}

const core::type_info_record& bound_walk_exemption_marker::type_info() {
  static const core::type_info_record record = marker_record("bound_walk_exemption");
  return record;
}

const std::string& bound_walk_exemption_marker::key() {
  static const std::string text = type_info().to_text();
  return text;
}

// Makes a new marker instead of copying the held one; markers carry no data, so nothing is lost,
// and the two values do not share an object.
template <typename Marker>
std::shared_ptr<core::any_impl> marker_holder<Marker>::clone() const {
  return std::make_shared<marker_holder<Marker>>(std::make_shared<Marker>());
}

template <typename Marker>
bool marker_holder<Marker>::equals(const any_impl& other) const {
  // Two values of the same marker type do not compare as equal: the comparison raises the
  // conversion error. Against a value of another type, such as an input marker against a bound
  // walk exemption, the result is false.
  if (other.holds_type(typeid(Marker))) core::raise_value_conversion_error(this, &other);
  return false;
}

template <typename Marker>
void marker_holder<Marker>::read(std::istream&) {
  core::raise_unreadable_value(typeid(Marker));
}

template <typename Marker>
const core::type_info_record& marker_holder<Marker>::get_type_info() const {
  // The name is static and declared before the record, so the characters passed by c_str() stay in
  // place for as long as the record exists. Each instantiation has its own pair.
  static const std::string name = core::type_display_name(typeid(marker_holder<Marker>));
  static const core::type_info_record record = marker_record(name.c_str());
  return record;
}

// The holder's longer members are defined only here, and the header declares these instantiations
// extern. A further marker type needs a line in both places.
template class marker_holder<input_marker_attribute>;
template class marker_holder<bound_walk_exemption_marker>;

std::shared_ptr<input_marker_attribute> make_input_marker_attribute() {
  return std::make_shared<input_marker_attribute>();
}

const core::type_info_record& input_marker_attribute_type_info() {
  return input_marker_attribute::type_info();
}

// The port is a handle, so a const reference still allows writing to the entry's attributes. The
// marker belongs to this one input, not to the output it reads.
void add_input_marker_attribute(const graph::input_port& input) {
  input.entry_attributes()[input_marker_attribute::key()] = marker_value<input_marker_attribute>();
}

bool has_input_marker_attribute(const graph::input_port& input) {
  return input.entry_attributes().count(input_marker_attribute::key()) != 0;
}

void add_node_marker_attribute(graph::node_base& node) {
  node.attributes()[bound_walk_exemption_marker::key()] = marker_value<bound_walk_exemption_marker>();
}

bool has_node_marker_attribute(const graph::node_base& node) {
  return node.attributes().count(bound_walk_exemption_marker::key()) != 0;
}

}  // namespace inferium::graph
