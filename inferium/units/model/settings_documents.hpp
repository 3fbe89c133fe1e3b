#pragma once
// The model-execution unit's settings documents in JSON: the preprocessing document (how the
// model's inputs and outputs are presented, with conversion steps per input) applied to a
// preprocessing builder, and the compile-properties document turned into a property map.

#include <json/json.h>

#include <cstdint>
#include <string_view>

#include "inferium/core/any_value.hpp"
#include "inferium/core/value_text.hpp"
#include "inferium/core/element_type.hpp"
#include "inferium/transformations/preprocess/preprocess_builder.hpp"
#include "inferium/units/framework/json_values.hpp"
#include "inferium/units/framework/unit_status.hpp"

namespace inferium::units {

// Member names of the preprocessing document.
inline constexpr std::string_view settings_inputs_key = "inputs";
inline constexpr std::string_view settings_outputs_key = "outputs";
inline constexpr std::string_view settings_name_key = "name";
inline constexpr std::string_view settings_layout_key = "layout";
inline constexpr std::string_view settings_color_key = "color_format";
inline constexpr std::string_view settings_height_key = "height";
inline constexpr std::string_view settings_width_key = "width";
inline constexpr std::string_view settings_element_type_key = "element_type";
inline constexpr std::string_view settings_steps_key = "steps";
// Keys of a step object, in the order they are compared.
inline constexpr std::string_view step_convert_color_key = "convert_color";
inline constexpr std::string_view step_convert_layout_key = "convert_layout";
inline constexpr std::string_view step_convert_element_type_key = "convert_element_type";
inline constexpr std::string_view step_resize_key = "resize";
inline constexpr std::string_view step_mean_key = "mean";
inline constexpr std::string_view step_scale_key = "scale";

// Tag of the settings messages.
inline constexpr std::string_view settings_log_tag = "settings_documents";

// parse_json_text (comments and trailing commas allowed) is the framework's, in json_values.hpp.

std::uint32_t color_format_from_name(std::string_view name);
core::element_type element_type_from_short_name(std::string_view name);
std::int32_t resize_mode_from_name(std::string_view name);

// Applies a parsed preprocessing document to the builder. Wrong member forms raise the JSON
// reader's conversion error or the builder's errors.
void apply_preprocessing_document(const Json::Value& document, transformations::preprocess_builder& builder);
void preprocess_settings_from_json(std::unique_ptr<transformations::preprocess_steps>& steps,
                                   const Json::Value& step);

// Copies the members of a compile-properties document into the map as texts.
void properties_from_json(const Json::Value& document, core::property_map& properties);

}  // namespace inferium::units
