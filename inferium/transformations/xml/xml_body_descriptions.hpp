#pragma once
// The XML form of the port descriptions of body-owning operations. Each body is a nested model
// element of the layer; the descriptions that connect it to the operation's ports become a port-map
// element (the layer's first child) holding one input entry per input description and one output
// entry per output description, a back-edges element right after it holding one edge per merged
// input (from the body result that feeds the parameter to the parameter), and special-port entries
// for the loop's current-iteration input and condition output. Entries name body layers by their
// id texts. Writer and reader share these routines, so the two cannot drift.

#include <array>
#include <cstdint>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "inferium/core/export.hpp"
#include "inferium/ops/framework/body_port_descriptions.hpp"
#include "inferium/ops/framework/op_accessors.hpp"

namespace inferium::transformations {

// Names of the description attributes of one body, its port-map element and its body element.
struct body_description_entry {
  const char* input_descriptions;
  const char* output_descriptions;
  const char* special_body_ports;  // null where the body has none
  const char* port_map;
  const char* body;
};

// The loop-like bodies, then the two bodies of the conditional operation.
INFERIUM_API const std::array<body_description_entry, 3>& body_description_table();

// What a description attribute refers to: the body element, the port-map element and the
// back-edges element, by name. Numbered bodies have a back-edges element of their own, named like
// their port map with the body's number: back edges name body layers by id alone, and two bodies
// may have layers of the same id, so a shared element could not tell whose edge is whose.
struct selected_body {
  std::string body;
  std::string port_map;
  std::string back_edges;
  bool numbered = false;
};

// The body a description attribute of the layer belongs to: an entry of the table whose body the
// layer already holds and one of whose description names is the attribute, or a numbered body
// (the body word followed by N) for the loop-like names followed by N. Empty when the attribute is
// no description attribute. A loop-like name followed by a text that does not begin with a decimal
// integer is a general error naming the attribute.
INFERIUM_API std::optional<selected_body> select_body_description(pugi::xml_node layer,
                                                                  const std::string& attribute);

// The id texts of the layers of the given written type inside the layer's body element, in
// document order (the body's parameter order for graph inputs, its result order for results).
INFERIUM_API std::vector<std::string> body_layer_ids_of_type(pugi::xml_node layer, const std::string& body,
                                                             const std::string& type);
// The written type names of graph inputs and results.
INFERIUM_API const std::string& body_parameter_type_text();
INFERIUM_API const std::string& body_result_type_text();

// Writers. The port map is created before the layer's first child when the layer has none yet,
// and the body's back-edges element right after its port map when a merged input needs it.
// `input_port_count` is the number of the layer's input ports, which output entries count after.
// A description naming a body parameter or result that the body lacks is a general error.
INFERIUM_API void write_input_port_map(pugi::xml_node layer, const ops::input_description_list& descriptions,
                                       const std::vector<std::string>& params,
                                       const std::vector<std::string>& results, const selected_body& body);
INFERIUM_API void write_output_port_map(pugi::xml_node layer,
                                        const ops::output_description_list& descriptions,
                                        std::uint64_t input_port_count,
                                        const std::vector<std::string>& results, const std::string& port_map);
// The port map must exist already (it is written with the descriptions).
INFERIUM_API void write_special_body_ports(pugi::xml_node layer, const ops::loop_special_ports& ports,
                                           const std::vector<std::string>& params,
                                           const std::vector<std::string>& results,
                                           const std::string& port_map);

// Readers of the same forms. A missing port map, an entry naming a layer that is no parameter or
// result of the body, a malformed number or an output entry below the layer's input ports is a
// general error naming the port map and the entry. A numbered body without a back-edges element of
// its own, in a layer written with one back-edges element for all its bodies, takes the edges of
// that element that lead into its parameters; an edge that another numbered body of the layer
// could own as well is refused as ambiguous.
INFERIUM_API ops::input_description_list read_input_port_map(pugi::xml_node layer, const selected_body& body);
INFERIUM_API ops::output_description_list read_output_port_map(pugi::xml_node layer,
                                                               const selected_body& body);
// Both ports -1 when the layer has no port map or no special-port entries.
INFERIUM_API ops::loop_special_ports read_special_body_ports(pugi::xml_node layer, const selected_body& body);

}  // namespace inferium::transformations
