/*
 * Builds strings for messages, one function labelling a node from its name and type record, the
 * other trimming an error's text.
 */
#include "inferium/compute/node_text.hpp"

#include "inferium/core/errors.hpp"
#include "inferium/graph/node_base.hpp"

namespace inferium::compute {

std::string node_text(const graph::node_base& node) {
  const core::type_info_record& type = node.node_type_info();
  std::string text = node.given_name();
  text += " (";
  text += type.name != nullptr ? type.name : "?";
  text += ", ";
  text += type.version != nullptr ? type.version : "?";
  text += ")";
  return text;
}

std::string error_message(const std::exception& error) {
  std::string text = error.what();
  // Other exceptions leave before the trimming, which would cut off their own first line.
  if (dynamic_cast<const core::general_error*>(&error) == nullptr) return text;
  const std::size_t first_line_end = text.find('\n');
  if (first_line_end != std::string::npos) text.erase(0, first_line_end + 1);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  // Trailing newlines are gone by now, so none turns into a space at the end.
  for (char& c : text) {
    if (c == '\n') c = ' ';
  }
  return text;
}

}  // namespace inferium::compute
