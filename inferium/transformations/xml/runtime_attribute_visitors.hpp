#pragma once
// The visitors through which runtime attribute objects hand their fields to the XML description:
// one writes each field as an attribute of the object's attribute element, the other sets the
// fields of a fresh object from such an element again.

#include <pugixml.hpp>
#include <string>

#include "inferium/core/attribute_visitor.hpp"
#include "inferium/core/export.hpp"

namespace inferium::transformations {

// A field may not be named like the name or version attribute that the attribute element
// already carries: a general error naming the field.
INFERIUM_API void check_runtime_attribute_name(const std::string& name);

// Writes every field it is handed as one attribute of the target element. Models and untyped
// values other than an ordered set of texts cannot be written.
class INFERIUM_API runtime_attribute_visitor final : public core::attribute_visitor {
 public:
  explicit runtime_attribute_visitor(pugi::xml_node target) : target_(target) {}

  void on_int64_list_adapter(const std::string& name, core::int64_list_attribute_adapter& adapter) override;
  void on_int64_adapter(const std::string& name, core::int64_attribute_adapter& adapter) override;
  void on_enum_adapter(const std::string& name, core::text_attribute_adapter& adapter) override;
  void on_double_adapter(const std::string& name, core::double_attribute_adapter& adapter) override;
  void on_float_list_adapter(const std::string& name, core::float_list_attribute_adapter& adapter) override;
  void on_text_list_adapter(const std::string& name, core::text_list_attribute_adapter& adapter) override;
  void on_other_adapter(const std::string& name, core::attribute_adapter& adapter) override;
  std::string qualified_name() override { return scopes_.qualified_name(); }
  void begin_scope(const std::string& name) override { scopes_.push(name); }
  std::string end_scope() override { return scopes_.pop(); }

 private:
  pugi::xml_attribute add(const std::string& name);

  pugi::xml_node target_;
  core::attribute_scope_stack scopes_;
};

// Sets every field it is handed from the attribute of the same name of the source element, in the
// text forms the writing visitor gives; a field without an attribute keeps its value, and a field
// of a kind the writer cannot write is left as it is.
class INFERIUM_API runtime_attribute_reader final : public core::attribute_visitor {
 public:
  explicit runtime_attribute_reader(pugi::xml_node source) : source_(source) {}

  void on_int64_list_adapter(const std::string& name, core::int64_list_attribute_adapter& adapter) override;
  void on_int64_adapter(const std::string& name, core::int64_attribute_adapter& adapter) override;
  void on_enum_adapter(const std::string& name, core::text_attribute_adapter& adapter) override;
  void on_double_adapter(const std::string& name, core::double_attribute_adapter& adapter) override;
  void on_float_list_adapter(const std::string& name, core::float_list_attribute_adapter& adapter) override;
  void on_text_list_adapter(const std::string& name, core::text_list_attribute_adapter& adapter) override;
  void on_other_adapter(const std::string& name, core::attribute_adapter& adapter) override;
  std::string qualified_name() override { return scopes_.qualified_name(); }
  void begin_scope(const std::string& name) override { scopes_.push(name); }
  std::string end_scope() override { return scopes_.pop(); }

 private:
  pugi::xml_node source_;
  core::attribute_scope_stack scopes_;
};

}  // namespace inferium::transformations
