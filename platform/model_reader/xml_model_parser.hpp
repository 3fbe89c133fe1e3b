#pragma once
// Turns a parsed XML model description and its weights into a model: one node per layer, made by
// type name and version through the operation sets (or the operation extensions handed to the
// reader), connected along the edges, with the attributes read back by the attribute reader.

#include <cstdint>
#include <memory>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "inferium/graph/model.hpp"
#include "inferium/ops/framework/op_set.hpp"
#include "xml_attribute_reader.hpp"

namespace inferium::model_reader {

// An operation type that the caller adds to those of the operation sets.
struct extra_op_type {
  std::string name;
  std::string version;
  ops::op_factory factory;
};

struct parse_settings {
  // Names the description in messages (its file path, or a note that it came from memory).
  std::string source;
  weights_view weights;
  std::vector<extra_op_type> extra_types;
};

// Bodies nested deeper than this are refused, so that a hostile file cannot exhaust the stack.
inline constexpr int max_body_depth = 64;

// The model of the document's root element. Every failure is a malformed-model error naming the
// source and, where one is concerned, the layer (its name, id and type).
std::shared_ptr<graph::model> parse_model_document(const pugi::xml_document& document,
                                                   const parse_settings& settings);

// Parses the description text; a text that is not well-formed XML is a malformed-model error
// naming the source, the parser's reason and the byte offset.
void load_description(pugi::xml_document& document, const void* text, std::size_t size,
                      const std::string& source);

// A new node of the named type and version, or null when no set (and no extra type) has it.
std::unique_ptr<graph::node_base> create_operation(const std::string& type, const std::string& version,
                                                   const std::vector<extra_op_type>& extra_types);

}  // namespace inferium::model_reader
