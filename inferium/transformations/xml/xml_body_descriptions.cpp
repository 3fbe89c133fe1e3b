/*
 * Converts the port descriptions of loops and conditionals to the port-map and back-edge elements
 * of a layer, and back again. select_body_description first settles which body, port map and
 * back-edge element an attribute belongs to, and the write and read functions work on those names.
 * Descriptions hold positions among a body's parameters or results, while the XML holds layer ids;
 * the ordered lists from body_layer_ids_of_type translate between the two. Special ports share the
 * port map but carry a purpose, by which the description readers skip them. The body's XML must be
 * in place before either direction runs.
 */
#include "inferium/transformations/xml/xml_body_descriptions.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <memory>
#include <string_view>

#include "inferium/core/errors.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/control/conditional_op.hpp"
#include "inferium/ops/control/loop_op.hpp"
#include "inferium/transformations/xml/xml_format_names.hpp"
#include "inferium/transformations/xml/xml_model_description.hpp"

namespace inferium::transformations {

namespace {

// The writers and the readers share these names, so changing one changes the file format, and
// files written earlier can no longer be read.
constexpr const char* external_port_key = "external_port_id";
constexpr const char* internal_layer_key = "internal_layer_id";
constexpr const char* axis_key = "axis";
constexpr const char* start_key = "start";
constexpr const char* end_key = "end";
constexpr const char* stride_key = "stride";
constexpr const char* part_size_key = "part_size";
constexpr const char* iteration_key = "iteration";
constexpr const char* purpose_key = "purpose";
// The two purposes sit on different sides: the current iteration marks an input entry, the
// condition an output entry.
constexpr const char* current_iteration_purpose = "current_iteration";
constexpr const char* condition_purpose = "execution_condition";
// Unnumbered bodies use this name as it stands; a numbered body appends its number, as in
// back_edges2 for number 2.
constexpr const char* back_edges_name = "back_edges";

// Several of these fragments begin or end inside a quoted name; the place that throws supplies the
// name and the other quote mark.
constexpr const char* no_number_text = "' does not end in the number of its body: '";
constexpr const char* no_results_text = "the body of a description holds no result layer: ";
constexpr const char* no_port_map_text = "the special body ports need the port map '";
constexpr const char* missing_layer_text = "' names no layer of its body: ";
constexpr const char* no_such_position_text = " of its body, which has only ";

// The id text at `index` of a body's parameter or result ids.
const std::string& id_at(const std::vector<std::string>& ids, std::uint64_t index, const char* what) {
  // Positions count from zero, so with two ids the index 2 already fails. The returned reference
  // is valid as long as the vector is unchanged.
  if (index >= ids.size())
    INFERIUM_THROW("a description names ", what, " ", index, no_such_position_text, ids.size());
  return ids[index];
}

// The cast selects the long long overload of the XML library, whichever type std::int64_t stands
// for on the platform.
void put(pugi::xml_node entry, const char* key, std::int64_t value) {
  entry.append_attribute(key).set_value(static_cast<long long>(value));
}
void put_index(pugi::xml_node entry, const char* key, std::uint64_t value) {
  entry.append_attribute(key).set_value(static_cast<unsigned long long>(value));
}

// The inputs and outputs of one body share a map: whichever is written first creates it as the
// layer's first child, and the other finds it again.
pugi::xml_node ensure_port_map(pugi::xml_node layer, const std::string& name) {
  pugi::xml_node map = layer.child(name.c_str());
  if (!map) map = layer.prepend_child(name.c_str());
  return map;
}

// The axis first, then the port and layer, then the slice values.
void put_slices(pugi::xml_node entry, std::int64_t start, std::int64_t end, std::int64_t stride,
                std::int64_t part_size) {
  put(entry, start_key, start);
  put(entry, end_key, end);
  put(entry, stride_key, stride);
  put(entry, part_size_key, part_size);
}

// --- reading -----------------------------------------------------------------------------------

std::int64_t parse_signed(pugi::xml_node entry, const char* key, const std::string& where) {
  const pugi::xml_attribute attribute = entry.attribute(key);
  if (!attribute) INFERIUM_THROW("an entry of '", where, "' lacks the field '", key, "'");
  const std::string_view text = attribute.value();
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // std::from_chars stops without an error at the first character it cannot use, so the end is
  // compared too; 12abc would otherwise read as 12.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    INFERIUM_THROW("the field '", key, "' of an entry of '", where, "' is not an integer: '",
                   std::string(text), "'");
  }
  return value;
}

// Reading through parse_signed lets -1 be reported as a negative index, where an unsigned parse
// would only call it malformed. It also limits indices to the largest std::int64_t.
std::uint64_t parse_index(pugi::xml_node entry, const char* key, const std::string& where) {
  const std::int64_t value = parse_signed(entry, key, where);
  if (value < 0) {
    INFERIUM_THROW("the field '", key, "' of an entry of '", where, "' has the negative index ", value);
  }
  return static_cast<std::uint64_t>(value);
}

// The position of the entry's layer among the ids.
std::uint64_t position_of(const std::vector<std::string>& ids, const char* id, const std::string& where) {
  // This reverses id_at: with the ids 0, 4 and 7, the id 4 gives position 1. The first match
  // counts.
  const auto found = std::find(ids.begin(), ids.end(), id);
  if (found == ids.end())
    INFERIUM_THROW("the layer '", id, "' of an entry of '", where, missing_layer_text, where);
  return static_cast<std::uint64_t>(found - ids.begin());
}

// The descriptions cannot be read without their map, whereas read_special_body_ports takes a
// missing map to mean that there are no special ports.
pugi::xml_node required_port_map(pugi::xml_node layer, const selected_body& body) {
  pugi::xml_node map = layer.child(body.port_map.c_str());
  if (!map) INFERIUM_THROW("the layer has no port map '", body.port_map, "'");
  return map;
}

// The presence of the purpose alone marks an entry as special, whatever its text.
bool is_special(pugi::xml_node entry) { return static_cast<bool>(entry.attribute(purpose_key)); }

// The number of a numbered body element (the body word followed by a decimal integer), or empty.
std::optional<std::string> body_number(const char* element_name) {
  const std::string_view name = element_name;
  const std::string_view word = xml_names::body_word;
  // A name equal to the bare body word fails the length test, so an unnumbered body is not taken
  // for a numbered one.
  if (name.size() <= word.size() || name.substr(0, word.size()) != word) return std::nullopt;
  const std::string_view number = name.substr(word.size());
  for (const char c : number) {
    // The cast is needed because std::isdigit has undefined behavior for a negative char.
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
  }
  return std::string(number);
}

bool contains(const std::vector<std::string>& ids, const char* id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Finds the back edge into a body parameter. A body reads its own back-edges element. A numbered
// body without one, in a layer that holds the shared element and no unnumbered body, reads the
// shared element, as files written before numbered bodies had elements of their own have it: an
// edge counts for the body when it runs from one of the body's results into one of its
// parameters, and an edge that another numbered body could claim the same way is refused.
class back_edge_finder {
 public:
  // The body and the results are kept by reference and must outlive the finder;
  // read_input_port_map holds both as long as it uses it.
  back_edge_finder(pugi::xml_node layer, const selected_body& body, const std::vector<std::string>& results)
      : layer_(layer), body_(body), results_(results), name_(body.back_edges) {
    element_ = layer.child(body.back_edges.c_str());
    // An element of the body's own settles the choice. An unnumbered body without one keeps a null
    // element_, so edge_into finds nothing and no input is read as merged.
    if (element_ || !body.numbered) return;
    for (const body_description_entry& entry : body_description_table()) {
      // An unnumbered body is the owner of the shared element, so its edges are not offered to a
      // numbered body.
      if (layer.child(entry.body)) return;
    }
    element_ = layer.child(back_edges_name);
    shared_ = static_cast<bool>(element_);
    // Later errors then name the element that was really read.
    if (shared_) name_ = back_edges_name;
  }

  const std::string& name() const { return name_; }

  // Returns the first fitting edge into the parameter, or a null node, which the caller takes to
  // mean that the input has no back edge.
  pugi::xml_node edge_into(const char* parameter) const {
    for (pugi::xml_node edge : element_.children(xml_names::edge)) {
      if (std::strcmp(edge.attribute(xml_names::to_layer).value(), parameter) != 0) continue;
      const char* from = edge.attribute(xml_names::from_layer).value();
      // In the body's own element the source is not tested here; one that is not a result of the
      // body makes position_of throw later. In the shared element such an edge may belong to
      // another body, so it is passed over.
      if (!shared_) return edge;
      if (!contains(results_, from)) continue;
      refuse_if_claimed_elsewhere(from, parameter);
      return edge;
    }
    return pugi::xml_node();
  }

 private:
  // Different bodies may use the same layer ids. If bodies 1 and 2 both hold a parameter 3 and a
  // result 7, an edge from 7 to 3 fits both and throws; if body 2 lacks either one, body 1 gets
  // the edge.
  void refuse_if_claimed_elsewhere(const char* from, const char* to) const {
    for (pugi::xml_node other : layer_.children()) {
      // Skips the body being read and the children that are not numbered bodies, such as port
      // maps.
      if (body_.body == other.name() || !body_number(other.name())) continue;
      if (contains(body_layer_ids_of_type(layer_, other.name(), body_parameter_type_text()), to) &&
          contains(body_layer_ids_of_type(layer_, other.name(), body_result_type_text()), from)) {
        INFERIUM_THROW("the edge from layer '", from, "' to layer '", to, "' of the shared '",
                       back_edges_name, "' could belong to '", body_.body, "' or to '", other.name(),
                       "': the bodies cannot be told apart");
      }
    }
  }

  pugi::xml_node layer_;
  const selected_body& body_;
  const std::vector<std::string>& results_;
  std::string name_;
  // Null when there are no back edges to read; looping over the children of a null node visits
  // nothing.
  pugi::xml_node element_;
  // True when element_ is the element shared by numbered bodies, which turns on the extra tests in
  // edge_into.
  bool shared_ = false;
};

}  // namespace

// The loop entry must stay first, because select_body_description builds the names of numbered
// bodies from entry 0. The conditional branches have no special ports and hold null there, so that
// field must be tested before it is compared.
const std::array<body_description_entry, 3>& body_description_table() {
  static const std::array<body_description_entry, 3> table = {{
      {ops::loop_input_descriptions_name, ops::loop_output_descriptions_name,
       ops::loop_special_body_ports_name, "port_map", ops::loop_body_name},
      {ops::conditional_then_inputs_name, ops::conditional_then_outputs_name, nullptr, "then_port_map",
       ops::conditional_then_body_name},
      {ops::conditional_else_inputs_name, ops::conditional_else_outputs_name, nullptr, "else_port_map",
       ops::conditional_else_body_name},
  }};
  return table;
}

// Finds the body that a description attribute speaks of, trying the table's exact names before the
// numbered ones. The result is empty when the name is not a description name or when the numbered
// body is not in the layer.
std::optional<selected_body> select_body_description(pugi::xml_node layer, const std::string& attribute) {
  for (const body_description_entry& entry : body_description_table()) {
    // Only bodies that the layer holds are considered, so a fitting name alone is not enough to
    // select an entry.
    if (!layer.child(entry.body)) continue;
    if (attribute == entry.input_descriptions || attribute == entry.output_descriptions ||
        (entry.special_body_ports != nullptr && attribute == entry.special_body_ports)) {
      return selected_body{entry.body, entry.port_map, back_edges_name, false};
    }
  }
  // Numbered bodies: the loop-like names followed by the body's number.
  const body_description_entry& first = body_description_table()[0];
  // The input name is tried before the output name, and what remains after cutting it out is the
  // body's number. The input name followed by 2 leaves 2, which selects port_map2 and back_edges2.
  std::string name = first.input_descriptions;
  std::size_t at = attribute.find(name);
  if (at == std::string::npos) {
    name = first.output_descriptions;
    at = attribute.find(name);
  }
  if (at == std::string::npos) return std::nullopt;
  std::string number = attribute;
  number.erase(at, name.size());
  // One sign may stand before the first digit. A bare loop name leaves nothing and throws; it gets
  // this far only when the layer lacks the unnumbered loop body.
  const std::size_t sign = !number.empty() && (number[0] == '-' || number[0] == '+') ? 1 : 0;
  if (number.size() <= sign || !std::isdigit(static_cast<unsigned char>(number[sign]))) {
    INFERIUM_THROW("the description attribute '", attribute, no_number_text, number, "'");
  }
  const std::string body = std::string(first.body) + number;
  if (!layer.child(body.c_str())) return std::nullopt;
  return selected_body{body, std::string(first.port_map) + number, std::string(back_edges_name) + number,
                       true};
}

// The text is compared with type attributes in the XML, so the internal name is translated. The
// static local makes that happen once and keeps the returned reference valid.
const std::string& body_parameter_type_text() {
  static const std::string text = translate_type_name(graph::graph_input_node::type_info().name);
  return text;
}

const std::string& body_result_type_text() {
  static const std::string text = translate_type_name(graph::result_node::type_info().name);
  return text;
}

// Document order gives the positions in descriptions their meaning: the body's second parameter
// layer is parameter 1, so reordering layers would rewire the ports. A missing body or layers
// element gives an empty list, since a null node has no children.
std::vector<std::string> body_layer_ids_of_type(pugi::xml_node layer, const std::string& body,
                                                const std::string& type) {
  std::vector<std::string> ids;
  pugi::xml_node layers = layer.child(body.c_str()).child(xml_names::layers);
  for (pugi::xml_node element : layers.children(xml_names::layer)) {
    if (type == element.attribute(xml_names::type).value())
      ids.emplace_back(element.attribute(xml_names::id).value());
  }
  return ids;
}

// The kind of a description is not named in its entry but shows in its form: a sliced input has an
// axis, a merged one gets a back edge, and an invariant one has neither. read_input_port_map tells
// them apart by the same signs.
void write_input_port_map(pugi::xml_node layer, const ops::input_description_list& descriptions,
                          const std::vector<std::string>& params, const std::vector<std::string>& results,
                          const selected_body& body) {
  pugi::xml_node map = ensure_port_map(layer, body.port_map);
  for (const auto& d : descriptions) {
    INFERIUM_CHECK(d != nullptr, "an input description list holds an empty entry");
    pugi::xml_node entry = map.append_child(xml_names::input);
    const auto* sliced = ops::description_as<ops::sliced_input_description>(d.get());
    if (sliced != nullptr) put(entry, axis_key, sliced->axis);
    put_index(entry, external_port_key, d->input_index);
    const std::string& parameter = id_at(params, d->body_parameter_index, "parameter");
    entry.append_attribute(internal_layer_key).set_value(parameter.c_str());
    if (sliced != nullptr) {
      put_slices(entry, sliced->start, sliced->end, sliced->stride, sliced->part_size);
    } else if (const auto* merged = ops::description_as<ops::merged_input_description>(d.get())) {
      pugi::xml_node back = layer.child(body.back_edges.c_str());
      // The first merged input creates the back-edge element right after the port map, and the
      // later ones of the same body add their edges to it.
      if (!back) back = layer.insert_child_after(body.back_edges.c_str(), map);
      pugi::xml_node edge = back.append_child(xml_names::edge);
      // The edge runs from a result of the body to one of its parameters, because the value of one
      // iteration feeds the next.
      edge.append_attribute(xml_names::from_layer)
          .set_value(id_at(results, merged->body_result_index, "result").c_str());
      edge.append_attribute(xml_names::to_layer).set_value(parameter.c_str());
    }
  }
}

void write_output_port_map(pugi::xml_node layer, const ops::output_description_list& descriptions,
                           std::uint64_t input_port_count, const std::vector<std::string>& results,
                           const std::string& port_map) {
  INFERIUM_CHECK(!results.empty(), no_results_text, port_map);
  pugi::xml_node map = ensure_port_map(layer, port_map);
  for (const auto& d : descriptions) {
    INFERIUM_CHECK(d != nullptr, "an output description list holds an empty entry");
    pugi::xml_node entry = map.append_child(xml_names::output);
    const auto* concat = ops::description_as<ops::concat_output_description>(d.get());
    if (concat != nullptr) put(entry, axis_key, concat->axis);
    // External ports count the inputs first: with three input ports, output 1 becomes port 4.
    // read_output_port_map subtracts the same count, so both sides must see the same number of
    // input ports.
    put_index(entry, external_port_key, d->output_index + input_port_count);
    entry.append_attribute(internal_layer_key)
        .set_value(id_at(results, d->body_result_index, "result").c_str());
    if (concat != nullptr) {
      put_slices(entry, concat->start, concat->end, concat->stride, concat->part_size);
    } else if (const auto* body = ops::description_as<ops::body_output_description>(d.get())) {
      // The value of one iteration rather than the last one keeps its iteration.
      if (body->iteration != -1) put(entry, iteration_key, body->iteration);
    }
  }
}

// An index of -1 means that the loop does not use the port, and no entry is written; any other
// negative index fails its check.
void write_special_body_ports(pugi::xml_node layer, const ops::loop_special_ports& ports,
                              const std::vector<std::string>& params, const std::vector<std::string>& results,
                              const std::string& port_map) {
  // The map is looked up but not created, so the descriptions of the same body must have been
  // written first.
  pugi::xml_node map = layer.child(port_map.c_str());
  INFERIUM_CHECK(static_cast<bool>(map), no_port_map_text, port_map, "'");
  if (ports.current_iteration_parameter_index != -1) {
    INFERIUM_CHECK(
        ports.current_iteration_parameter_index >= 0,
        "the current-iteration input index is negative: ", ports.current_iteration_parameter_index);
    pugi::xml_node entry = map.append_child(xml_names::input);
    // This body parameter is fed by the loop itself and has no port on the layer, so a fixed text
    // takes the place of a port number.
    entry.append_attribute(external_port_key).set_value(xml_names::dynamic_dimension);
    entry.append_attribute(internal_layer_key)
        .set_value(
            id_at(params, static_cast<std::uint64_t>(ports.current_iteration_parameter_index), "parameter")
                .c_str());
    entry.append_attribute(purpose_key).set_value(current_iteration_purpose);
  }
  if (ports.condition_result_index != -1) {
    INFERIUM_CHECK(ports.condition_result_index >= 0,
                   "the condition output index is negative: ", ports.condition_result_index);
    // The condition comes out of the body, so its entry is an output and its index counts among
    // the results, not the parameters.
    pugi::xml_node entry = map.append_child(xml_names::output);
    entry.append_attribute(external_port_key).set_value(xml_names::dynamic_dimension);
    entry.append_attribute(internal_layer_key)
        .set_value(
            id_at(results, static_cast<std::uint64_t>(ports.condition_result_index), "result").c_str());
    entry.append_attribute(purpose_key).set_value(condition_purpose);
  }
}

// Builds one description for each input entry without a purpose, in the order of the map. Back
// edges are looked up by parameter, so the order of the edges does not matter here.
ops::input_description_list read_input_port_map(pugi::xml_node layer, const selected_body& body) {
  const pugi::xml_node map = required_port_map(layer, body);
  const std::vector<std::string> params =
      body_layer_ids_of_type(layer, body.body, body_parameter_type_text());
  const std::vector<std::string> results = body_layer_ids_of_type(layer, body.body, body_result_type_text());
  const back_edge_finder back(layer, body, results);
  ops::input_description_list list;
  for (pugi::xml_node entry : map.children(xml_names::input)) {
    // A special entry names no real port and has no description; read_special_body_ports picks it
    // up.
    if (is_special(entry)) continue;
    const std::uint64_t input = parse_index(entry, external_port_key, body.port_map);
    const char* internal = entry.attribute(internal_layer_key).value();
    const std::uint64_t parameter = position_of(params, internal, body.port_map);
    if (entry.attribute(axis_key)) {
      // The constructor takes start, stride, part size, end and axis, while the file has end
      // before stride. All five are signed integers, so a swapped pair would compile without a
      // warning.
      list.push_back(std::make_shared<ops::sliced_input_description>(
          input, parameter, parse_signed(entry, start_key, body.port_map),
          parse_signed(entry, stride_key, body.port_map), parse_signed(entry, part_size_key, body.port_map),
          parse_signed(entry, end_key, body.port_map), parse_signed(entry, axis_key, body.port_map)));
      continue;
    }
    const pugi::xml_node edge = back.edge_into(internal);
    if (edge) {
      // The source id is turned back into a position among the results; an edge from a layer that
      // is not a result throws, naming the element it was read from.
      const std::uint64_t result =
          position_of(results, edge.attribute(xml_names::from_layer).value(), back.name());
      list.push_back(std::make_shared<ops::merged_input_description>(input, parameter, result));
    } else {
      list.push_back(std::make_shared<ops::invariant_input_description>(input, parameter));
    }
  }
  return list;
}

ops::output_description_list read_output_port_map(pugi::xml_node layer, const selected_body& body) {
  const pugi::xml_node map = required_port_map(layer, body);
  const std::vector<std::string> results = body_layer_ids_of_type(layer, body.body, body_result_type_text());
  const pugi::xml_node inputs = layer.child(xml_names::input);
  // The count must match the one used for writing, since it is the offset between external ports
  // and output indices.
  const auto port_count = static_cast<std::uint64_t>(
      std::distance(inputs.children(xml_names::port).begin(), inputs.children(xml_names::port).end()));
  ops::output_description_list list;
  for (pugi::xml_node entry : map.children(xml_names::output)) {
    if (is_special(entry)) continue;
    const std::uint64_t external = parse_index(entry, external_port_key, body.port_map);
    // This has to come before the subtraction, which is unsigned and would wrap: with three
    // inputs, port 1 would turn into a huge output index, while port 4 rightly gives output 1.
    if (external < port_count) {
      INFERIUM_THROW("the output entry of '", body.port_map, "' names the port ", external,
                     ", which is one of the layer's ", port_count, " input ports");
    }
    const std::uint64_t output = external - port_count;
    const std::uint64_t result =
        position_of(results, entry.attribute(internal_layer_key).value(), body.port_map);
    if (entry.attribute(axis_key)) {
      // The body's result comes before the layer's output here, the reverse of the input
      // descriptions, where the layer's port comes first. Both are unsigned indices, so the
      // compiler would not catch a swap.
      list.push_back(std::make_shared<ops::concat_output_description>(
          result, output, parse_signed(entry, start_key, body.port_map),
          parse_signed(entry, stride_key, body.port_map), parse_signed(entry, part_size_key, body.port_map),
          parse_signed(entry, end_key, body.port_map), parse_signed(entry, axis_key, body.port_map)));
    } else {
      const std::int64_t iteration =
          entry.attribute(iteration_key) ? parse_signed(entry, iteration_key, body.port_map) : -1;
      list.push_back(std::make_shared<ops::body_output_description>(result, output, iteration));
    }
  }
  return list;
}

// A port without an entry keeps -1, the same value that write_special_body_ports leaves out, so
// unused ports survive a round trip. If several entries carry one purpose, the last one counts.
ops::loop_special_ports read_special_body_ports(pugi::xml_node layer, const selected_body& body) {
  ops::loop_special_ports ports{-1, -1};
  const pugi::xml_node map = layer.child(body.port_map.c_str());
  if (!map) return ports;
  const std::vector<std::string> params =
      body_layer_ids_of_type(layer, body.body, body_parameter_type_text());
  const std::vector<std::string> results = body_layer_ids_of_type(layer, body.body, body_result_type_text());
  for (pugi::xml_node entry : map.children(xml_names::input)) {
    // A missing purpose reads as an empty text and does not match, so ordinary entries are passed
    // over.
    if (std::strcmp(entry.attribute(purpose_key).value(), current_iteration_purpose) != 0) continue;
    ports.current_iteration_parameter_index = static_cast<std::int64_t>(
        position_of(params, entry.attribute(internal_layer_key).value(), body.port_map));
  }
  for (pugi::xml_node entry : map.children(xml_names::output)) {
    if (std::strcmp(entry.attribute(purpose_key).value(), condition_purpose) != 0) continue;
    ports.condition_result_index = static_cast<std::int64_t>(
        position_of(results, entry.attribute(internal_layer_key).value(), body.port_map));
  }
  return ports;
}

}  // namespace inferium::transformations
