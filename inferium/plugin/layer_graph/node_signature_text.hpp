#pragma once
// A text that describes a node by its content: operation type, element types and shapes of its
// inputs and outputs, and its attributes. Structurally equal nodes give equal texts.

#include <map>
#include <memory>
#include <string>

#include "inferium/graph/node_base.hpp"
#include "inferium/core/attribute_visitor.hpp"

namespace inferium::transformations {

// Separator between the elements of a list-valued attribute.
inline constexpr const char* signature_list_separator = ",";

// Collects each attribute's text under its qualified name; the first text of a name stays.
class signature_attribute_visitor final : public core::attribute_visitor {
 public:
  void on_int64_list_adapter(const std::string& name, core::int64_list_attribute_adapter& adapter) override;
  void on_int64_adapter(const std::string& name, core::int64_attribute_adapter& adapter) override;
  void on_enum_adapter(const std::string& name, core::text_attribute_adapter& adapter) override;
  // Floats, texts, flags, integers and their lists; broadcast specifications field by field; any
  // other kind as the empty text.
  void on_other_adapter(const std::string& name, core::attribute_adapter& adapter) override;
  std::string qualified_name() override;
  void begin_scope(const std::string& name) override;
  std::string end_scope() override;

  const std::map<std::string, std::string>& texts() const { return texts_; }

 private:
  void add(const std::string& name, std::string text) { texts_.emplace(name, std::move(text)); }

  std::map<std::string, std::string> texts_;
  core::attribute_scope_stack scopes_;
};

// Type name, then for every input and every output its element type and shape, then every
// attribute's name and text in name order; each item followed by one blank. Shapes are written in
// their partial form, so that nodes with dynamic dimensions are described too.
std::string node_signature_text(const std::shared_ptr<graph::node_base>& node);

}  // namespace inferium::transformations
