#pragma once
// Attribute adapters of the body-owning operations: a body model, one body's input or output
// description list, and the loop's special body ports. Each refers to the field it adapts; setting
// it replaces the whole value (description lists share their records, they are not copied). A
// visitor meets them through its general adapter entry, inside a scope of the attribute's name.

#include <string>

#include "inferium/core/attribute_adapters.hpp"
#include "inferium/core/attribute_visitor.hpp"
#include "inferium/core/export.hpp"
#include "inferium/ops/framework/body_port_descriptions.hpp"
#include "inferium/ops/framework/op_accessors.hpp"

namespace inferium::ops {

template <typename V>
class INFERIUM_API body_field_adapter final : public core::typed_attribute_adapter<V> {
 public:
  explicit body_field_adapter(V& field) : field_(&field) {}
  const V& get() override { return *field_; }
  void set(const V& value) override {
    if (&value != field_) *field_ = value;
  }
  const core::type_info_record& get_type_info() const override {
    return core::adapter_type_info<body_field_adapter>();
  }

 private:
  V* field_;
};

using body_model_adapter = body_field_adapter<body_model_ptr>;
using input_description_list_adapter = body_field_adapter<input_description_list>;
using output_description_list_adapter = body_field_adapter<output_description_list>;
using special_body_ports_adapter = body_field_adapter<loop_special_ports>;

// Each hands its field to the visitor's general adapter entry under the scoped name.
INFERIUM_API void visit_body_model_attribute(core::attribute_visitor& visitor, const std::string& name,
                                             body_model_ptr& body);
INFERIUM_API void visit_input_description_list(core::attribute_visitor& visitor, const std::string& name,
                                               input_description_list& list);
INFERIUM_API void visit_output_description_list(core::attribute_visitor& visitor, const std::string& name,
                                                output_description_list& list);
INFERIUM_API void visit_special_body_ports(core::attribute_visitor& visitor, const std::string& name,
                                           loop_special_ports& ports);

}  // namespace inferium::ops
