#pragma once
// The layout of a graph input's or a result's output, kept as a runtime attribute of that output.

#include <string>

#include "inferium/core/layout.hpp"
#include "inferium/graph/output_port.hpp"
#include "inferium/graph/runtime_attribute.hpp"
#include "inferium/core/attribute_visitor.hpp"

namespace inferium::graph {

class layout_attribute final : public runtime_attribute {
 public:
  layout_attribute() = default;
  explicit layout_attribute(core::layout value) : value(std::move(value)) {}

  static const core::type_info_record& type_info();
  // The key of the attribute in an output's runtime attributes.
  static const std::string& key();
  const core::type_info_record& get_type_info() const override { return type_info(); }
  std::string attribute_to_text() const override { return core::layout_to_text(value); }
  // Hands the layout to the visitor as text; a changed text is parsed back into the layout.
  bool visit_attributes(core::attribute_visitor& visitor) override;

  core::layout value;
};

// The layout stored in a runtime-attribute map, or the default layout.
core::layout layout_from_attributes(const core::property_map& attributes);
// The layout stored on the output, or the default layout.
core::layout output_port_layout(const const_output_port& port);
// Stores the layout on the output of a graph input or result node; the default layout removes a
// stored one. A layout that does not fit the output's rank is a check failure.
void output_port_set_layout(const output_port& port, const core::layout& layout);

}  // namespace inferium::graph
