#pragma once
// Data-less runtime attributes whose presence alone carries the information: the input marker,
// which operation constructors put on particular inputs for rewrite steps and graph walks to ask
// about later, and its node-level sibling, which exempts a node from the constant-value walk.
// Both are stored under the text of their type record.

#include <memory>
#include <string>

#include "inferium/core/any_impl.hpp"
#include "inferium/core/type_info.hpp"
#include "inferium/graph/input_port.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/graph/runtime_attribute.hpp"

namespace inferium::graph {

class input_marker_attribute final : public graph::runtime_attribute,
                                     public std::enable_shared_from_this<input_marker_attribute> {
 public:
  static const core::type_info_record& type_info();
  static const std::string& key();
  const core::type_info_record& get_type_info() const override { return type_info(); }
};

class bound_walk_exemption_marker final : public graph::runtime_attribute,
                                          public std::enable_shared_from_this<bound_walk_exemption_marker> {
 public:
  static const core::type_info_record& type_info();
  static const std::string& key();
  const core::type_info_record& get_type_info() const override { return type_info(); }
};

// The holder of a marker inside an any_value: a shared reference to one marker object. A copy
// holds a new marker object; assigning from another value of the same marker type is the
// value-conversion error; it cannot be read from text.
template <typename Marker>
class marker_holder final : public core::any_impl {
 public:
  explicit marker_holder(std::shared_ptr<Marker> marker) : marker_(std::move(marker)) {}

  const std::type_info& held_type() const override { return typeid(Marker); }
  std::vector<const std::type_info*> base_types() const override {
    return {&typeid(graph::runtime_attribute)};
  }
  // The attribute base is the marker's first base, so both share this address.
  void* value_address() const override { return marker_.get(); }
  std::shared_ptr<any_impl> clone() const override;
  bool equals(const any_impl& other) const override;
  void print(std::ostream& out) const override { out << marker_->attribute_to_text(); }
  void read(std::istream& in) override;
  const core::type_info_record& get_type_info() const override;

  const std::shared_ptr<Marker>& marker() const { return marker_; }

 private:
  std::shared_ptr<Marker> marker_;
};

extern template class marker_holder<input_marker_attribute>;
extern template class marker_holder<bound_walk_exemption_marker>;

std::shared_ptr<input_marker_attribute> make_input_marker_attribute();
const core::type_info_record& input_marker_attribute_type_info();

// Puts a fresh marker into the input's runtime attributes, replacing one that is there.
void add_input_marker_attribute(const graph::input_port& input);
bool has_input_marker_attribute(const graph::input_port& input);

// Marks the node itself (its own runtime attributes, not an input's).
void add_node_marker_attribute(graph::node_base& node);
bool has_node_marker_attribute(const graph::node_base& node);

}  // namespace inferium::graph
