#pragma once
// Typed reading of XML attributes. Every reader returns a value or raises one error that names
// the node, the attribute and the node's offset in the parsed text.

#include <cstdint>
#include <pugixml.hpp>
#include <string>

namespace inferium::host {

// The attribute's text; a missing attribute raises an error.
std::string xml_required_attribute(const pugi::xml_node& node, const char* name);
// The attribute's text when present, else `default_text`; a missing attribute with a null default
// raises an error.
std::string xml_attribute_or_default(const pugi::xml_node& node, const char* name, const char* default_text);

// Decimal integers with optional leading white space and sign and nothing after the digits.
// Text without digits raises std::invalid_argument and a value outside the result type
// std::out_of_range; trailing characters (blanks too) raise the bad-value error. The or-default
// forms return the default only for a missing attribute.
std::int32_t xml_int_attribute(const pugi::xml_node& node, const char* name);
std::int32_t xml_int_attribute_or_default(const pugi::xml_node& node, const char* name,
                                          std::int32_t default_value);
std::int64_t xml_int64_attribute(const pugi::xml_node& node, const char* name);
std::int64_t xml_int64_attribute_or_default(const pugi::xml_node& node, const char* name,
                                            std::int64_t default_value);
// As the 64-bit reader; a negative value is a bad value.
std::uint64_t xml_size_attribute(const pugi::xml_node& node, const char* name);
std::uint64_t xml_size_attribute_or_default(const pugi::xml_node& node, const char* name,
                                            std::uint64_t default_value);

// A number in the C locale's format, whatever the process locale; leading white space is skipped.
// Empty text, text that is not a number, a value outside float's range and trailing characters
// raise the bad-value error.
float xml_float_attribute(const pugi::xml_node& node, const char* name);

}  // namespace inferium::host
