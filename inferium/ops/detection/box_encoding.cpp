#include "inferium/ops/detection/box_encoding.hpp"

#include "inferium/ops/framework/attribute_visiting.hpp"

namespace inferium::ops {

namespace {
constexpr const char* corner_name = "corner";
constexpr const char* center_name = "center";

core::enum_text_table make_table(const char* type_name) {
  return core::enum_text_table(type_name, {{corner_name, 0}, {center_name, 1}});
}
}  // namespace

const core::enum_text_table& box_suppression_box_encoding_names() {
  static const core::enum_text_table table = make_table("box_suppression_op_box_encoding_value_type");
  return table;
}

const core::enum_text_table& typed_box_suppression_box_encoding_names() {
  static const core::enum_text_table table = make_table("typed_box_suppression_op_box_encoding_kind");
  return table;
}

const core::enum_text_table& scored_box_suppression_box_encoding_names() {
  static const core::enum_text_table table = make_table("scored_box_suppression_box_encoding_kind_t");
  return table;
}

const core::enum_text_table& scored_box_suppression_second_box_encoding_names() {
  static const core::enum_text_table table = make_table("scored_box_suppression_2_box_encoding_kind");
  return table;
}

void visit_box_encoding(core::attribute_visitor& visitor, const std::string& name,
                        box_suppression_box_encoding& field) {
  visit_enum_text_attribute(visitor, name, field, box_suppression_box_encoding_names());
}

void visit_box_encoding(core::attribute_visitor& visitor, const std::string& name,
                        typed_box_suppression_box_encoding& field) {
  visit_enum_text_attribute(visitor, name, field, typed_box_suppression_box_encoding_names());
}

void visit_box_encoding(core::attribute_visitor& visitor, const std::string& name,
                        scored_box_suppression_box_encoding& field) {
  visit_enum_text_attribute(visitor, name, field, scored_box_suppression_box_encoding_names());
}

void visit_box_encoding(core::attribute_visitor& visitor, const std::string& name,
                        scored_box_suppression_second_box_encoding& field) {
  visit_enum_text_attribute(visitor, name, field, scored_box_suppression_second_box_encoding_names());
}

}  // namespace inferium::ops
