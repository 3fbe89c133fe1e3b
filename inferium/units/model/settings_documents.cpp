/*
 * Turns parsed JSON settings into calls on a preprocessing builder and into entries of a property
 * map. Small lookups read members and map names to the codes the builder takes; a name they don't
 * know gives a fallback code, not an error. The preprocessing document is applied outputs first,
 * then inputs, and an input's steps follow its tensor settings. Nothing is kept between calls:
 * results go straight into the builder or map passed in, so an error raised halfway leaves the
 * earlier settings applied.
 */
#include "inferium/units/model/settings_documents.hpp"

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "inferium/core/layout.hpp"
#include "inferium/units/framework/port_data_types.hpp"

namespace inferium::units {

namespace {

constexpr std::string_view output_type_message = "output element type: {}";
// The asserted sizes count the characters without the terminating zero, so an edit to a message
// does not compile until its number is changed too.
static_assert(output_type_message.size() == 23);
constexpr std::string_view input_not_object_message = "preprocessing input entry is no JSON object: {}";
static_assert(input_not_object_message.size() == 47);
constexpr std::string_view step_not_object_message = "preprocessing step is not a JSON object, skipped: {}";
static_assert(step_not_object_message.size() == 52);
// Booleans of the compile properties.
constexpr std::string_view boolean_format = "{:s}";
static_assert(boolean_format.size() == 4);

struct color_name {
  std::string_view name;
  std::uint32_t code;
};
// Entries are found by name, so their order is free. No entry uses code 0, which
// color_format_from_name returns for a name that is not in the table.
constexpr std::array<color_name, 8> color_names = {{{"RGB", 5},
                                                     {"BGR", 6},
                                                     {"NV12_SINGLE_PLANE", 1},
                                                     {"NV12_TWO_PLANES", 2},
                                                     {"BGRX", 9},
                                                     {"RGBX", 8},
                                                     {"I420_SINGLE_PLANE", 3},
                                                     {"I420_THREE_PLANES", 4}}};

// An absent member gives an empty text, and so does a null one. Numbers and booleans are converted
// to text, while an array or object raises the JSON library's error.
std::string member_text(const Json::Value& object, std::string_view key) {
  const Json::Value* value = object.find(key.data(), key.data() + key.size());
  return value ? value->asString() : std::string();
}

// Absent and null both read as 0; a negative number or a string raises a conversion error.
std::uint64_t member_uint64(const Json::Value& object, std::string_view key) {
  const Json::Value* value = object.find(key.data(), key.data() + key.size());
  return value ? value->asUInt64() : 0;
}

// Tests the type first because find raises an error on a value that is neither null nor an object;
// here such a value simply has no members.
const Json::Value* member(const Json::Value& object, std::string_view key) {
  if (!object.isObject()) return nullptr;
  return object.find(key.data(), key.data() + key.size());
}

// A single number is accepted in place of a list: 127.5 becomes a list of one value, and [1, 2, 3]
// becomes three.
std::vector<float> float_values(const Json::Value& value) {
  std::vector<float> values;
  if (value.isArray()) {
    for (Json::ArrayIndex i = 0; i < value.size(); ++i) values.push_back(value[i].asFloat());
  } else {
    values.push_back(value.asFloat());
  }
  return values;
}

std::string json_text(const Json::Value& value) { return value.toStyledString(); }

}  // namespace

// The comparison is exact and case-sensitive: "NV12_TWO_PLANES" gives 2, "nv12_two_planes" gives
// 0.
std::uint32_t color_format_from_name(std::string_view name) {
  for (const color_name& entry : color_names) {
    if (entry.name.size() == name.size() && entry.name == name) return entry.code;
  }
  return 0;
}

core::element_type element_type_from_short_name(std::string_view name) {
  if (name == "f32") return core::element_type_f32;
  if (name == "f16") return core::element_type_f16;
  if (name == "u8") return core::element_type_u8;
  return core::element_type_undefined;
}

std::int32_t resize_mode_from_name(std::string_view name) {
  if (name == "RESIZE_LINEAR") return 0;
  if (name == "RESIZE_CUBIC") return 1;
  // The third mode, "RESIZE_NEAREST", is not told apart from an unknown name.
  return 2;
}

// JsonCpp keeps an object's members sorted by key, so several keys in one step object run in that
// order and not as written: {"scale": 2, "mean": 1} adds the mean first. Where the order matters,
// each operation needs its own object in the steps array. Unknown keys are passed over without a
// message.
void preprocess_settings_from_json(std::unique_ptr<transformations::preprocess_steps>& steps,
                                   const Json::Value& step) {
  for (auto it = step.begin(); it != step.end(); ++it) {
    const std::string key = it.name();
    const Json::Value& value = *it;
    if (key == step_convert_color_key) {
      transformations::steps_convert_color(steps, color_format_from_name(value.asString()));
    } else if (key == step_convert_layout_key) {
      transformations::steps_convert_layout(steps, core::layout_parse(value.asString()));
    } else if (key == step_convert_element_type_key) {
      transformations::steps_convert_element_type(steps, element_type_from_short_name(value.asString()));
    } else if (key == step_resize_key) {
      transformations::steps_resize(steps, resize_mode_from_name(value.asString()));
    } else if (key == step_mean_key) {
      transformations::steps_channel_values_first(steps, float_values(value));
    } else if (key == step_scale_key) {
      transformations::steps_channel_values_second(steps, float_values(value));
    }
  }
}

void apply_preprocessing_document(const Json::Value& document, transformations::preprocess_builder& builder) {
  const Json::Value* inputs = member(document, settings_inputs_key);
  const Json::Value* outputs = member(document, settings_outputs_key);
  if (!inputs && !outputs) return;

  // A list that is absent or null counts as empty, so a document may describe just one side.
  const Json::ArrayIndex output_count = outputs ? outputs->size() : 0;
  for (Json::ArrayIndex i = 0; i < output_count; ++i) {
    // Outputs are matched by position alone. A type other than f32, f16 or u8, or none at all,
    // sets the undefined element type.
    const core::element_type type = element_type_from_short_name(member_text((*outputs)[i], settings_element_type_key));
    if (unit_log_min_level() <= 4) {
      log_at(4, settings_log_tag, fmt::runtime(output_type_message), element_type_to_port_data_type(type));
    }
    auto& output = transformations::preprocess_builder_output_by_index(builder, i);
    transformations::tensor_info_set_element_type(output->tensor, type);
  }

  const Json::ArrayIndex input_count = inputs ? inputs->size() : 0;
  for (Json::ArrayIndex k = 0; k < input_count; ++k) {
    const Json::Value& entry = (*inputs)[k];
    if (!entry.isObject()) {
      if (unit_log_min_level() <= 3) log_at(3, settings_log_tag, fmt::runtime(input_not_object_message), json_text(entry));
      // The skipped entry still uses up its position: in [7, {"layout": "NCHW"}] the object is
      // applied to input 1, not input 0.
      continue;
    }
    // A name takes precedence over the position; a null name counts as absent.
    const Json::Value* name = member(entry, settings_name_key);
    auto& input = name && !name->isNull() ? transformations::preprocess_builder_input_by_name(builder, name->asString())
                                          : transformations::preprocess_builder_input_by_index(builder, k);
    // The members are read before the first setter runs, so a conversion error in one of them
    // leaves this input's tensor settings as they were.
    const core::layout layout = core::layout_parse(member_text(entry, settings_layout_key));
    const std::uint32_t color = color_format_from_name(member_text(entry, settings_color_key));
    const std::uint64_t height = member_uint64(entry, settings_height_key);
    const std::uint64_t width = member_uint64(entry, settings_width_key);
    const core::element_type type = element_type_from_short_name(member_text(entry, settings_element_type_key));

    transformations::tensor_info_set_color_format(input->tensor, color, {});
    transformations::tensor_info_set_layout(input->tensor, layout);
    // Sizes above the signed range are handed on as -1 would not be: the builder refuses them.
    transformations::tensor_info_set_spatial_static_shape(
        input->tensor, height > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(height),
        width > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(width));
    transformations::tensor_info_set_element_type(input->tensor, type);

    if (const Json::Value* steps = member(entry, settings_steps_key)) {
      // Bound by reference because the step functions take the owning pointer itself; the steps
      // are added in array order.
      auto& step_list = input->steps;
      for (Json::ArrayIndex s = 0; s < steps->size(); ++s) {
        const Json::Value& step = (*steps)[s];
        if (step.isObject()) {
          preprocess_settings_from_json(step_list, step);
        } else if (unit_log_min_level() <= 3) {
          log_at(3, settings_log_tag, fmt::runtime(step_not_object_message), json_text(step));
        }
      }
    }
  }
}

void properties_from_json(const Json::Value& document, core::property_map& properties) {
  for (const std::string& name : document.getMemberNames()) {
    const Json::Value& value = document[name];
    std::string text;
    if (value.isString()) {
      text = value.asString();
    } else if (value.isNumeric() && !value.isBool()) {
      // The value passes through a signed 64-bit integer, so a fraction is dropped and a number
      // beyond that range raises an error.
      text = fmt::format("{}", value.asInt64());
    } else if (value.isBool()) {
      text = fmt::format(fmt::runtime(boolean_format), value.asBool());
    }
    // Replaces a value already stored under the name. A null, array or object has matched no
    // branch and is stored as an empty text.
    properties[name] = core::any_value(text);
  }
}

}  // namespace inferium::units
