#pragma once
// The XML form of the port descriptions of body-owning operations: one element per description
// list, a child of the operation's layer named after the attribute, holding one "port" element per
// description with its kind and fields as attributes. The loop's special body ports are one data
// attribute of two numbers. Writer and reader share these routines, so the two cannot drift.

#include <pugixml.hpp>
#include <string>

#include "inferium/core/export.hpp"
#include "inferium/ops/framework/body_port_descriptions.hpp"
#include "inferium/ops/framework/op_accessors.hpp"

namespace inferium::transformations {

INFERIUM_API void write_input_descriptions(pugi::xml_node element, const ops::input_description_list& list);
INFERIUM_API void write_output_descriptions(pugi::xml_node element, const ops::output_description_list& list);
INFERIUM_API std::string special_body_ports_text(const ops::loop_special_ports& ports);

// The lists and ports read back. An unknown kind, a missing or malformed field, or a negative
// index is a general error naming the attribute and the port.
INFERIUM_API ops::input_description_list read_input_descriptions(pugi::xml_node element);
INFERIUM_API ops::output_description_list read_output_descriptions(pugi::xml_node element);
INFERIUM_API ops::loop_special_ports read_special_body_ports(const std::string& text);

}  // namespace inferium::transformations
