#pragma once
// The visitor that turns an operation's attributes into XML attributes of its layer's data
// element: each value kind as text, constant data into the weights file, and model-valued
// attributes (the top-level model and operation bodies) as nested model elements.

#include <cstdint>
#include <memory>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "inferium/core/attribute_visitor.hpp"
#include "inferium/core/element_type.hpp"
#include "inferium/core/export.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/transformations/xml/weights_writer.hpp"

namespace inferium::core {
struct generic_op_record;
}  // namespace inferium::core

namespace inferium::transformations {

// Adapter over a model-valued attribute.
class INFERIUM_API model_value_adapter final
    : public core::typed_attribute_adapter<std::shared_ptr<graph::model>> {
 public:
  explicit model_value_adapter(std::shared_ptr<graph::model>& model) : model_(&model) {}
  const std::shared_ptr<graph::model>& get() override { return *model_; }
  void set(const std::shared_ptr<graph::model>& value) override { *model_ = value; }
  const core::type_info_record& get_type_info() const override;

 private:
  std::shared_ptr<graph::model>* model_;
};

struct INFERIUM_API data_visitor_settings {
  weights_writer* weights = nullptr;
  std::int64_t version = 11;
  bool hash_mode = false;
  // Set for constants marked for half precision: their data is written as f16.
  bool compress = false;
  core::element_type element_type = core::element_type_dynamic;
};

class INFERIUM_API data_attribute_visitor final : public core::attribute_visitor {
 public:
  // `type_name` is the untranslated type of the layer's operation ("net" for the top level).
  data_attribute_visitor(pugi::xml_node target, std::string type_name, const data_visitor_settings& settings);

  void on_int64_list_adapter(const std::string& name, core::int64_list_attribute_adapter& adapter) override;
  void on_int64_adapter(const std::string& name, core::int64_attribute_adapter& adapter) override;
  void on_enum_adapter(const std::string& name, core::text_attribute_adapter& adapter) override;
  void on_other_adapter(const std::string& name, core::attribute_adapter& adapter) override;
  std::string qualified_name() override;
  void begin_scope(const std::string& name) override;
  std::string end_scope() override;

  pugi::xml_node target() const { return target_; }
  const data_visitor_settings& settings() const { return settings_; }

 private:
  bool is_constant_layer() const;
  void write_constant_data(const std::string& name, core::attribute_adapter& adapter);
  void write_model_attribute(const std::string& name, const std::shared_ptr<graph::model>& model);
  // The port map, back edges and special ports of a body's description attribute; false for an
  // adapter of another kind.
  bool write_description_attribute(const std::string& name, core::attribute_adapter& adapter);
  // Sets the layer's type and version from the record and writes its attributes into the data.
  void write_generic_op_record(const core::generic_op_record& record);

  pugi::xml_node target_;
  std::string type_name_;
  data_visitor_settings settings_;
  core::attribute_scope_stack scopes_;
};

// Hands a model to the visitor as a model-valued attribute under `name`, inside a scope of that
// name: "net" writes it into the visitor's target, a name containing the body word writes it as a
// body element of the layer.
INFERIUM_API void visit_model_attribute(core::attribute_visitor& visitor, const std::string& name,
                                        std::shared_ptr<graph::model> model);

}  // namespace inferium::transformations
