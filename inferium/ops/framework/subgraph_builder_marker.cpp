/*
 * Marks a node by storing a value in its runtime-attribute map under a key built from the marker's
 * type record. Setting and testing go through that same key, so they agree on where the mark is.
 * The stored value wraps the marker in a holder, which supplies cloning, comparison, printing and
 * a type record of its own.
 */
#include "inferium/ops/framework/subgraph_builder_marker.hpp"

#include "inferium/core/any_holder.hpp"
#include "inferium/core/errors.hpp"

namespace inferium::ops {

namespace {

constexpr const char* marker_record_name = "subgraph_builder_marker";
constexpr const char* marker_record_version = "attribute1";
constexpr const char* holder_record_version = "attribute1";

}  // namespace

const core::type_info_record& subgraph_builder_marker::type_info() {
  static const core::type_info_record record = [] {
    core::type_info_record r(marker_record_name, marker_record_version, nullptr);
    // Runs while the record is still a local, non-const object inside the once-only initialisation
    // of the static; callers later see it through a const reference.
    r.get_hash();
    return r;
  }();
  return record;
}

const std::string& subgraph_builder_marker::key() {
  static const std::string text = type_info().to_text();
  return text;
}

namespace {

std::shared_ptr<subgraph_builder_marker> make_subgraph_builder_marker() {
  return std::make_shared<subgraph_builder_marker>();
}

}  // namespace

std::shared_ptr<core::any_impl> subgraph_builder_marker_holder::clone() const {
  // The marker carries no data, so a newly made one stands for a copy and the clone shares nothing
  // with this holder.
  return std::make_shared<subgraph_builder_marker_holder>(make_subgraph_builder_marker());
}

bool subgraph_builder_marker_holder::equals(const any_impl& other) const {
  // Only the held type is tested, so comparing a holder with itself raises as well; a value of
  // another type is simply unequal.
  if (other.holds_type(typeid(subgraph_builder_marker))) core::raise_value_conversion_error(this, &other);
  return false;
}

void subgraph_builder_marker_holder::print(std::ostream& out) const { out << marker_->attribute_to_text(); }

void subgraph_builder_marker_holder::read(std::istream&) {
  core::raise_unreadable_value(typeid(subgraph_builder_marker));
}

const core::type_info_record& subgraph_builder_marker_holder::get_type_info() const {
  // The record is built from this string's character pointer, so the string is static too and is
  // initialised first, which also means it is destroyed after the record.
  static const std::string name = core::type_display_name(typeid(subgraph_builder_marker_holder));
  static const core::type_info_record record = [] {
    core::type_info_record r(name.c_str(), holder_record_version, nullptr);
    r.get_hash();
    return r;
  }();
  return record;
}

core::any_value make_subgraph_builder_marker_value() {
  return core::any_value(std::make_shared<subgraph_builder_marker_holder>(make_subgraph_builder_marker()));
}

void set_subgraph_builder_marker(const std::shared_ptr<graph::node_base>& node) {
  core::property_map& attributes = node->attributes();
  // A repeated call leaves the stored value in place and builds no second marker.
  if (attributes.find(subgraph_builder_marker::key()) != attributes.end()) return;
  attributes.emplace(subgraph_builder_marker::key(), make_subgraph_builder_marker_value());
}

bool has_subgraph_builder_marker(const std::shared_ptr<graph::node_base>& node) {
  return node->attributes().count(subgraph_builder_marker::key()) != 0;
}

const core::type_info_record& subgraph_builder_marker_type_info() {
  return subgraph_builder_marker::type_info();
}

}  // namespace inferium::ops
