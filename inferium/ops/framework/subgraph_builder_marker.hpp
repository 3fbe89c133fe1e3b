#pragma once
// A runtime attribute without data that subgraph builders put on the element-wise nodes they
// create: its presence in a node's runtime-attribute map is the whole message.

#include <memory>
#include <string>

#include "inferium/core/any_impl.hpp"
#include "inferium/core/type_info.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/graph/runtime_attribute.hpp"

namespace inferium::ops {

class subgraph_builder_marker final : public graph::runtime_attribute,
                                      public std::enable_shared_from_this<subgraph_builder_marker> {
 public:
  static const core::type_info_record& type_info();
  // The key of the marker in a node's runtime attributes: the record's text.
  static const std::string& key();
  const core::type_info_record& get_type_info() const override { return type_info(); }
};

// The holder of a marker inside an any_value: it keeps a shared reference to one marker object,
// copies into a new marker object, cannot be compared with another marker value or read from text.
class subgraph_builder_marker_holder final : public core::any_impl {
 public:
  explicit subgraph_builder_marker_holder(std::shared_ptr<subgraph_builder_marker> marker)
      : marker_(std::move(marker)) {}

  const std::type_info& held_type() const override { return typeid(subgraph_builder_marker); }
  std::vector<const std::type_info*> base_types() const override {
    return {&typeid(graph::runtime_attribute)};
  }
  // The attribute base is the marker's first base, so both share this address.
  void* value_address() const override { return marker_.get(); }
  std::shared_ptr<any_impl> clone() const override;
  bool equals(const any_impl& other) const override;
  void print(std::ostream& out) const override;
  void read(std::istream& in) override;
  const core::type_info_record& get_type_info() const override;

  const std::shared_ptr<subgraph_builder_marker>& marker() const { return marker_; }

 private:
  std::shared_ptr<subgraph_builder_marker> marker_;
};

// A runtime-attribute value holding a new marker, as a node's map stores it.
core::any_value make_subgraph_builder_marker_value();
// Adds the marker to the node's runtime attributes unless it is there already.
void set_subgraph_builder_marker(const std::shared_ptr<graph::node_base>& node);
bool has_subgraph_builder_marker(const std::shared_ptr<graph::node_base>& node);
const core::type_info_record& subgraph_builder_marker_type_info();

}  // namespace inferium::ops
