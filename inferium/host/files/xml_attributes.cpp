/*
 * Looks up an attribute by name, converts a copy of its text and accepts the value only if the
 * conversion used the whole text. The integer readers share convert_whole and differ in the
 * conversion they pass and in the error wording; the float reader uses a stream with a fixed
 * locale instead. The or-default forms test for presence first and then call the required form, so
 * both accept the same text.
 */
#include "inferium/host/files/xml_attributes.hpp"

#include <locale>
#include <sstream>
#include <string>

#include "inferium/core/errors.hpp"

namespace inferium::host {

namespace {

constexpr const char* node_text = "XML node '";                                 // 10 characters
constexpr const char* missing_attribute_text = "' lacks required attribute ";   // 27 characters
constexpr const char* offset_text = ", at offset ";                             // 12 characters
constexpr const char* attribute_text = "', attribute ";                         // 13 characters
constexpr const char* value_text = " has text '";                               // 11 characters
constexpr const char* int32_type_text = "': not a 32-bit integer";              // 23 characters
constexpr const char* int64_type_text = "': not a 64-bit integer";              // 23 characters
constexpr const char* size_type_text = "': not a non-negative 64-bit integer";  // 36 characters
constexpr const char* float_type_text = "': not a floating-point number";       // 30 characters
// The locale whose number format every float attribute is read in.
constexpr const char* number_locale_name = "C";

// Being noreturn, this lets find_required and xml_attribute_or_default simply carry on after the
// call with the attribute known to be there.
[[noreturn]] void raise_missing(const pugi::xml_node& node, const char* name) {
  INFERIUM_THROW(node_text, node.name(), missing_attribute_text, name, offset_text,
                 static_cast<std::int64_t>(node.offset_debug()));
}

[[noreturn]] void raise_bad_value(const pugi::xml_node& node, const char* name, const std::string& text,
                                  const char* type_text) {
  INFERIUM_THROW(node_text, node.name(), attribute_text, name, value_text, text, type_text, offset_text,
                 static_cast<std::int64_t>(node.offset_debug()));
}

pugi::xml_attribute find_required(const pugi::xml_node& node, const char* name) {
  pugi::xml_attribute attribute = node.attribute(name);
  // In pugixml empty() means that there is no such attribute. One written as x="" is present,
  // passes here and reaches the conversion as empty text.
  if (attribute.empty()) raise_missing(node, name);
  return attribute;
}

// Converts with the standard conversion; `converted` tells how many characters it took.
template <typename Convert>
auto convert_whole(const pugi::xml_node& node, const char* name, const char* type_text, Convert convert) {
  const std::string text = find_required(node, name).value();
  std::size_t converted = 0;
  const auto value = convert(text, &converted);
  // For "12abc" the conversion stops after 2 of 5 characters, and the difference from size()
  // exposes the rest.
  if (converted != text.size()) raise_bad_value(node, name, text, type_text);
  return value;
}

std::int64_t size_value(const pugi::xml_node& node, const char* name) {
  return convert_whole(node, name, size_type_text, [&](const std::string& text, std::size_t* converted) {
    // The signed conversion is deliberate: std::stoull would accept "-1" and wrap it to a huge
    // value. The price is an upper limit of 2^63 - 1, above which std::stoll raises
    // std::out_of_range.
    const long long value = std::stoll(text, converted, 10);
    if (value < 0) raise_bad_value(node, name, text, size_type_text);
    return value;
  });
}

}  // namespace

std::string xml_required_attribute(const pugi::xml_node& node, const char* name) {
  return find_required(node, name).value();
}

std::string xml_attribute_or_default(const pugi::xml_node& node, const char* name, const char* default_text) {
  pugi::xml_attribute attribute = node.attribute(name);
  // An attribute that is present but empty returns its empty text, not the default.
  if (!attribute.empty()) return attribute.value();
  if (default_text == nullptr) raise_missing(node, name);
  return default_text;
}

std::int32_t xml_int_attribute(const pugi::xml_node& node, const char* name) {
  // std::stoi raises std::out_of_range for values outside int, not only outside long.
  return convert_whole(node, name, int32_type_text, [](const std::string& text, std::size_t* converted) {
    return std::stoi(text, converted, 10);
  });
}

std::int32_t xml_int_attribute_or_default(const pugi::xml_node& node, const char* name,
                                          std::int32_t default_value) {
  // The default covers absence alone; a present attribute with bad text still raises through
  // xml_int_attribute.
  return node.attribute(name).empty() ? default_value : xml_int_attribute(node, name);
}

std::int64_t xml_int64_attribute(const pugi::xml_node& node, const char* name) {
  return convert_whole(node, name, int64_type_text, [](const std::string& text, std::size_t* converted) {
    return std::stoll(text, converted, 10);
  });
}

std::int64_t xml_int64_attribute_or_default(const pugi::xml_node& node, const char* name,
                                            std::int64_t default_value) {
  return node.attribute(name).empty() ? default_value : xml_int64_attribute(node, name);
}

std::uint64_t xml_size_attribute(const pugi::xml_node& node, const char* name) {
  // The cast changes no value, because size_value has refused negatives.
  return static_cast<std::uint64_t>(size_value(node, name));
}

std::uint64_t xml_size_attribute_or_default(const pugi::xml_node& node, const char* name,
                                            std::uint64_t default_value) {
  return node.attribute(name).empty() ? default_value : xml_size_attribute(node, name);
}

float xml_float_attribute(const pugi::xml_node& node, const char* name) {
  const std::string text = find_required(node, name).value();
  std::istringstream in(text);
  // Under a locale with a decimal comma, "0.5" would stop at the dot and be refused.
  in.imbue(std::locale(number_locale_name));
  // Reading "1.5" runs into the end of the text and sets eof; "1.5 " stops at the blank with eof
  // unset, which is how trailing characters are noticed.
  float value = 0.0f;
  in >> value;
  // A failed extraction (empty text, no number, out of range) is as bad as trailing characters.
  if (in.fail() || !in.eof()) raise_bad_value(node, name, text, float_type_text);
  return value;
}

}  // namespace inferium::host
