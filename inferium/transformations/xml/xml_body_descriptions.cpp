#include "inferium/transformations/xml/xml_body_descriptions.hpp"

#include <charconv>
#include <cstdint>
#include <memory>
#include <string_view>

#include "inferium/core/errors.hpp"
#include "inferium/transformations/xml/xml_format_names.hpp"

namespace inferium::transformations {

namespace {

constexpr const char* kind_key = "kind";
constexpr const char* input_key = "input";
constexpr const char* parameter_key = "parameter";
constexpr const char* result_key = "result";
constexpr const char* output_key = "output";
constexpr const char* start_key = "start";
constexpr const char* stride_key = "stride";
constexpr const char* part_size_key = "part_size";
constexpr const char* end_key = "end";
constexpr const char* axis_key = "axis";
constexpr const char* iteration_key = "iteration";

constexpr const char* invariant_kind = "invariant";
constexpr const char* sliced_kind = "sliced";
constexpr const char* merged_kind = "merged";
constexpr const char* body_kind = "body";
constexpr const char* concat_kind = "concat";

void put(pugi::xml_node port, const char* key, std::int64_t value) {
  port.append_attribute(key).set_value(static_cast<long long>(value));
}
void put_index(pugi::xml_node port, const char* key, std::uint64_t value) {
  port.append_attribute(key).set_value(static_cast<unsigned long long>(value));
}

std::int64_t parse_signed(std::string_view text, const char* what) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
    INFERIUM_THROW("the body port field '", what, "' is not an integer: '", std::string(text), "'");
  }
  return value;
}

// One field of a port element; absent or malformed fields are errors naming the list and port.
std::int64_t field(pugi::xml_node port, const char* key, std::uint64_t position) {
  const pugi::xml_attribute attribute = port.attribute(key);
  if (!attribute) {
    INFERIUM_THROW("port ", position, " of '", port.parent().name(), "' lacks the field '", key, "'");
  }
  return parse_signed(attribute.value(), key);
}

std::uint64_t index_field(pugi::xml_node port, const char* key, std::uint64_t position) {
  const std::int64_t value = field(port, key, position);
  if (value < 0) {
    INFERIUM_THROW("port ", position, " of '", port.parent().name(), "' has the negative index ", value, " in '",
                   key, "'");
  }
  return static_cast<std::uint64_t>(value);
}

}  // namespace

void write_input_descriptions(pugi::xml_node element, const ops::input_description_list& list) {
  for (const auto& description : list) {
    INFERIUM_CHECK(description != nullptr, "an input description list holds an empty entry");
    pugi::xml_node port = element.append_child(xml_names::port);
    if (const auto* sliced = dynamic_cast<const ops::sliced_input_description*>(description.get())) {
      port.append_attribute(kind_key).set_value(sliced_kind);
      put_index(port, input_key, sliced->input_index);
      put_index(port, parameter_key, sliced->body_parameter_index);
      put(port, start_key, sliced->start);
      put(port, stride_key, sliced->stride);
      put(port, part_size_key, sliced->part_size);
      put(port, end_key, sliced->end);
      put(port, axis_key, sliced->axis);
    } else if (const auto* merged = dynamic_cast<const ops::merged_input_description*>(description.get())) {
      port.append_attribute(kind_key).set_value(merged_kind);
      put_index(port, input_key, merged->input_index);
      put_index(port, parameter_key, merged->body_parameter_index);
      put_index(port, result_key, merged->body_result_index);
    } else {
      port.append_attribute(kind_key).set_value(invariant_kind);
      put_index(port, input_key, description->input_index);
      put_index(port, parameter_key, description->body_parameter_index);
    }
  }
}

void write_output_descriptions(pugi::xml_node element, const ops::output_description_list& list) {
  for (const auto& description : list) {
    INFERIUM_CHECK(description != nullptr, "an output description list holds an empty entry");
    pugi::xml_node port = element.append_child(xml_names::port);
    if (const auto* concat = dynamic_cast<const ops::concat_output_description*>(description.get())) {
      port.append_attribute(kind_key).set_value(concat_kind);
      put_index(port, result_key, concat->body_result_index);
      put_index(port, output_key, concat->output_index);
      put(port, start_key, concat->start);
      put(port, stride_key, concat->stride);
      put(port, part_size_key, concat->part_size);
      put(port, end_key, concat->end);
      put(port, axis_key, concat->axis);
    } else {
      const auto* body = dynamic_cast<const ops::body_output_description*>(description.get());
      port.append_attribute(kind_key).set_value(body_kind);
      put_index(port, result_key, description->body_result_index);
      put_index(port, output_key, description->output_index);
      put(port, iteration_key, body != nullptr ? body->iteration : -1);
    }
  }
}

std::string special_body_ports_text(const ops::loop_special_ports& ports) {
  return std::to_string(ports.current_iteration_parameter_index) + xml_names::list_separator +
         std::to_string(ports.condition_result_index);
}

ops::input_description_list read_input_descriptions(pugi::xml_node element) {
  ops::input_description_list list;
  std::uint64_t position = 0;
  for (pugi::xml_node port = element.child(xml_names::port); port; port = port.next_sibling(xml_names::port)) {
    const std::string_view kind = port.attribute(kind_key).value();
    const std::uint64_t input = index_field(port, input_key, position);
    const std::uint64_t parameter = index_field(port, parameter_key, position);
    if (kind == invariant_kind) {
      list.push_back(std::make_shared<ops::invariant_input_description>(input, parameter));
    } else if (kind == sliced_kind) {
      list.push_back(std::make_shared<ops::sliced_input_description>(
          input, parameter, field(port, start_key, position), field(port, stride_key, position),
          field(port, part_size_key, position), field(port, end_key, position), field(port, axis_key, position)));
    } else if (kind == merged_kind) {
      list.push_back(
          std::make_shared<ops::merged_input_description>(input, parameter, index_field(port, result_key, position)));
    } else {
      INFERIUM_THROW("port ", position, " of '", element.name(), "' has the unknown kind '", std::string(kind), "'");
    }
    ++position;
  }
  return list;
}

ops::output_description_list read_output_descriptions(pugi::xml_node element) {
  ops::output_description_list list;
  std::uint64_t position = 0;
  for (pugi::xml_node port = element.child(xml_names::port); port; port = port.next_sibling(xml_names::port)) {
    const std::string_view kind = port.attribute(kind_key).value();
    const std::uint64_t result = index_field(port, result_key, position);
    const std::uint64_t output = index_field(port, output_key, position);
    if (kind == body_kind) {
      list.push_back(std::make_shared<ops::body_output_description>(result, output, field(port, iteration_key, position)));
    } else if (kind == concat_kind) {
      list.push_back(std::make_shared<ops::concat_output_description>(
          result, output, field(port, start_key, position), field(port, stride_key, position),
          field(port, part_size_key, position), field(port, end_key, position), field(port, axis_key, position)));
    } else {
      INFERIUM_THROW("port ", position, " of '", element.name(), "' has the unknown kind '", std::string(kind), "'");
    }
    ++position;
  }
  return list;
}

ops::loop_special_ports read_special_body_ports(const std::string& text) {
  const std::string_view all = text;
  const std::size_t comma = all.find(',');
  if (comma == std::string_view::npos) {
    INFERIUM_THROW("the special body ports need two numbers, not '", text, "'");
  }
  auto trim = [](std::string_view t) {
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
    return t;
  };
  ops::loop_special_ports ports;
  ports.current_iteration_parameter_index = parse_signed(trim(all.substr(0, comma)), "special_body_ports");
  ports.condition_result_index = parse_signed(trim(all.substr(comma + 1)), "special_body_ports");
  return ports;
}

}  // namespace inferium::transformations
