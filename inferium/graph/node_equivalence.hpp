#pragma once
// Whether two nodes compute the same thing: same operation type, no control dependencies either
// way, equal attributes (collected as type-erased values by name) and equal inputs (the same
// outputs, or constants with the same type, shape and bytes).

#include <map>
#include <string>
#include <vector>

#include "inferium/core/any_value.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/core/attribute_visitor.hpp"

namespace inferium::graph {

// Messages of the adapter kinds that the collector refuses.
inline constexpr const char* collector_refuses_results =
    "the result list of a model is not a comparable attribute";
inline constexpr const char* collector_refuses_parameters =
    "the parameter list of a model is not a comparable attribute";
inline constexpr const char* collector_refuses_unknown = "the attribute adapter kind cannot be read by value";

// A visitor that stores a copy of every attribute value under its qualified name (scope names
// joined by '.'); a later value of the same name replaces the earlier one.
class attribute_collector final : public core::attribute_visitor {
 public:
  using attribute_map = std::map<std::string, core::any_value>;

  void on_int64_list_adapter(const std::string& name, core::int64_list_attribute_adapter& adapter) override;
  void on_int64_adapter(const std::string& name, core::int64_attribute_adapter& adapter) override;
  void on_enum_adapter(const std::string& name, core::text_attribute_adapter& adapter) override;
  // Numbers, texts, flags, their lists and partial shapes are collected; broadcast
  // specifications are visited field by field; model node lists and adapters whose value cannot
  // be read are refused with a fixed-context error.
  void on_other_adapter(const std::string& name, core::attribute_adapter& adapter) override;
  std::string qualified_name() override;
  void begin_scope(const std::string& name) override;
  std::string end_scope() override;

  attribute_map attribute_collector_map() const { return attributes_; }

 private:
  attribute_map attributes_;
  core::attribute_scope_stack scopes_;
};

bool nodes_equivalent(const node_ptr& a, const node_ptr& b);
bool node_inputs_equivalent(const node_base& a, const node_base& b);

}  // namespace inferium::graph
