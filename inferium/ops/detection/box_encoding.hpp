#pragma once
// The box-encoding attribute of the box-suppression operations: 0 "corner" (boxes as two opposite
// corners, y1 x1 y2 x2) and 1 "center" (centre point, then width and height). Each operation class
// has its own enumeration type and name table (same two texts, its own type name), so attribute
// adapters of different classes do not share type information.

#include <cstdint>
#include <string>
#include <string_view>

#include "inferium/core/attribute_visitor.hpp"
#include "inferium/core/enum_names.hpp"
#include "inferium/core/export.hpp"

namespace inferium::ops {

enum class box_suppression_box_encoding : std::int32_t { corner = 0, center = 1 };
enum class typed_box_suppression_box_encoding : std::int32_t { corner = 0, center = 1 };
enum class scored_box_suppression_box_encoding : std::int32_t { corner = 0, center = 1 };
enum class scored_box_suppression_second_box_encoding : std::int32_t { corner = 0, center = 1 };

// The name tables, built once on first use: {"corner", 0}, {"center", 1}.
INFERIUM_API const core::enum_text_table& box_suppression_box_encoding_names();
INFERIUM_API const core::enum_text_table& typed_box_suppression_box_encoding_names();
INFERIUM_API const core::enum_text_table& scored_box_suppression_box_encoding_names();
INFERIUM_API const core::enum_text_table& scored_box_suppression_second_box_encoding_names();

// Through the enumeration's text adapter: a text (any letter case) or a held value of the
// enumeration; anything else is refused and the field keeps its value.
INFERIUM_API void visit_box_encoding(core::attribute_visitor& visitor, const std::string& name,
                                     box_suppression_box_encoding& field);
INFERIUM_API void visit_box_encoding(core::attribute_visitor& visitor, const std::string& name,
                                     typed_box_suppression_box_encoding& field);
INFERIUM_API void visit_box_encoding(core::attribute_visitor& visitor, const std::string& name,
                                     scored_box_suppression_box_encoding& field);
INFERIUM_API void visit_box_encoding(core::attribute_visitor& visitor, const std::string& name,
                                     scored_box_suppression_second_box_encoding& field);

}  // namespace inferium::ops
