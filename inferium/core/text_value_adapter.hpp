#pragma once
// The attribute adapter over a text: used for every attribute that visitors read and write as
// text (enumerations, element types, layouts).

#include <string>

#include "inferium/core/attribute_visitor.hpp"
#include "inferium/core/export.hpp"
#include "inferium/core/type_info.hpp"

namespace inferium::core {

class INFERIUM_API text_value_adapter final : public core::text_attribute_adapter {
 public:
  explicit text_value_adapter(std::string& text) : text_(&text) {}

  const std::string& get() override { return *text_; }
  void set(const std::string& value) override { *text_ = value; }
  const type_info_record& get_type_info() const override;

 private:
  std::string* text_;
};

}  // namespace inferium::core
