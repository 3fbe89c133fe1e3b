/*
 * Turns the bytes of an XML model description into a graph model in two steps: the text is loaded
 * into a document, then the layers, edges and runtime information of the root element are read
 * from it. Layers become records first, edges then fill each record's inputs, and nodes are made
 * producers first, so a node's inputs exist before it is validated. An operation that holds bodies
 * leads back into the same parser one depth further down, with the same settings and factory cache
 * but its own records and state variables. The document, the settings and the weights must stay
 * alive while the model is parsed, since records and readers point into them.
 */
#include "xml_model_parser.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <map>
#include <unordered_map>

#include "inferium/core/memory_errors.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/graph/state_variable.hpp"
#include "inferium/ops/framework/op_sets.hpp"
#include "inferium/transformations/xml/xml_format_names.hpp"
#include "inferium/transformations/xml/xml_model_description.hpp"
#include "inferium/transformations/xml/xml_model_write_step.hpp"
#include "inferium/transformations/xml/xml_runtime_info.hpp"
#include "xml_reader_errors.hpp"

namespace inferium::model_reader {

namespace xml_names = transformations::xml_names;

namespace {

// The factory that create_operation calls, or null.
const ops::op_factory* find_operation_factory(const std::string& type, const std::string& version,
                                              const std::vector<extra_op_type>& extra_types);

// The pieces below are joined into messages as they stand, so their spaces, quotes and brackets
// matter: one that ends in an open quote or bracket relies on the next piece to close it.
constexpr const char* not_xml_text = "the model description is not well-formed XML: ";
constexpr const char* at_offset_text = " at byte ";
constexpr const char* of_text = " of ";
constexpr const char* no_root_text = "the model description has no root element '";
constexpr const char* no_layers_text = "the model element has no layers element in ";
constexpr const char* layer_open = "layer '";
constexpr const char* layer_id_text = "' (id ";
constexpr const char* layer_type_text = ", type ";
constexpr const char* colon_text = ": ";
constexpr const char* missing_layer_attribute = "a layer lacks its attribute '";
constexpr const char* duplicate_layer_id = "two layers have the id ";
constexpr const char* unknown_type_text = "unknown operation type '";
constexpr const char* unknown_version_text = "' of version '";
constexpr const char* quote_close = "'";
constexpr const char* missing_edge_attribute = "an edge lacks its attribute '";
constexpr const char* dangling_edge_text = "an edge names the layer id ";
constexpr const char* dangling_edge_tail = ", which no layer has, in ";
constexpr const char* no_output_port_text = "' has no output port ";
constexpr const char* no_input_port_text = "' has no input port ";
constexpr const char* named_by_edge = " named by an edge";
constexpr const char* second_edge_text = "' receives a second edge at its input port ";
constexpr const char* unconnected_text = "' has no edge into its input port ";
constexpr const char* cycle_text = "the edges form a cycle through layer '";
constexpr const char* visit_failed_text = "the operation refused its attributes";
constexpr const char* output_count_text = "the layer declares ";
constexpr const char* output_count_mid = " outputs but the operation has ";
constexpr const char* producer_output_text = "an edge reads output ";
constexpr const char* producer_output_mid = " of a producer with ";
constexpr const char* producer_output_tail = " outputs";
constexpr const char* deep_bodies_text = "bodies are nested deeper than the reader follows (";
constexpr const char* precision_mismatch_text = "output port ";
constexpr const char* precision_mismatch_mid = " declares the precision ";
constexpr const char* precision_mismatch_tail = " but the operation gives ";
constexpr const char* bad_names_text = "an empty tensor name in the port's names";

// What is known of one layer while its model is being read. The three output vectors run in
// parallel, one entry per output port in listed order, and `sources` runs in parallel with
// `input_ports`. The elements are handles into the document, not copies.
struct layer_record {
  pugi::xml_node element;
  // The layer's first child elements of each of these names (null when it has none).
  pugi::xml_node data;
  pugi::xml_node input;
  pugi::xml_node output;
  pugi::xml_node rt_info;
  // Stays 0 until the id attribute has been parsed, so a message about a missing or malformed id
  // shows 0 here.
  std::int64_t id = 0;
  std::string name;
  std::string type;
  std::string version;
  // Edges name a port by its id, but the operation is wired by the port's position in this list.
  // With the ids 5 and 9, an edge into port 9 feeds input 1.
  std::vector<std::int64_t> input_ports;
  std::vector<std::int64_t> output_ports;
  // Points into the document's text. Null means that the port has no names attribute, which is
  // accepted; an attribute with empty text is an error in parse_names.
  std::vector<const char*> output_names;
  // Empty when the port declares no precision; the comparison with the operation's own type is
  // then skipped.
  std::vector<std::string> output_precisions;
  // Per input: the producing layer's index and its output index; -1 before an edge fills it.
  std::vector<std::pair<std::int64_t, std::int64_t>> sources;
  // Null until make_node has finished with the layer; consumers take their input ports from it.
  graph::node_ptr node;
};

// Names a layer in messages: name "a", id 7 and type "Add" give: layer 'a' (id 7, type Add).
std::string layer_label(const layer_record& layer) {
  return core::message_parts(layer_open, layer.name, layer_id_text, layer.id, layer_type_text, layer.type,
                             ")");
}

// `missing_text` must end in an open quote, which the name and quote_close complete. The
// attribute's text must be one whole integer, or parse_int64 raises an error.
std::int64_t integer_attribute(pugi::xml_node element, const char* name, const char* missing_text) {
  pugi::xml_attribute attribute = element.attribute(name);
  if (!attribute) INFERIUM_READER_MALFORMED(missing_text, name, quote_close);
  return parse_int64(name, attribute.value());
}

// The first attribute of each of the N names, as pugi::xml_node::attribute finds it, in one walk
// over the element's attributes.
template <std::size_t N>
std::array<pugi::xml_attribute, N> attributes_named(pugi::xml_node element,
                                                    const std::array<const char*, N>& names) {
  // Value-initialized handles are null, so a name that the element lacks comes back as a null
  // attribute, whose value() is an empty text.
  std::array<pugi::xml_attribute, N> found{};
  std::size_t missing = N;
  // The walk ends as soon as all N names are found. The names must differ from each other: an
  // attribute fills one slot only, so a repeated name would leave its second slot null.
  for (pugi::xml_attribute attribute = element.first_attribute(); attribute && missing != 0;
       attribute = attribute.next_attribute()) {
    const char* own = attribute.name();
    for (std::size_t k = 0; k < N; ++k) {
      // A slot that is already filled is not overwritten, so the first of several attributes with
      // the same name counts.
      if (!found[k] && std::strcmp(own, names[k]) == 0) {
        found[k] = attribute;
        --missing;
        break;
      }
    }
  }
  return found;
}

// The same check and parse as integer_attribute for an attribute that was looked up before; `name`
// serves the messages only.
std::int64_t integer_value(pugi::xml_attribute attribute, const char* name, const char* missing_text) {
  if (!attribute) INFERIUM_READER_MALFORMED(missing_text, name, quote_close);
  return parse_int64(name, attribute.value());
}

constexpr const char* missing_port_attribute = "a port lacks its attribute '";

// The ids in listed order, repeated ones included. A null `list`, from a layer without that
// element, gives an empty vector.
std::vector<std::int64_t> port_ids(pugi::xml_node list) {
  std::vector<std::int64_t> ids;
  for (pugi::xml_node port : list.children(xml_names::port)) {
    ids.push_back(integer_attribute(port, xml_names::id, missing_port_attribute));
  }
  return ids;
}

// The first child named `name`, as pugi::xml_node::child finds it; children whose names start
// otherwise (a port's many dims) are passed over without a call to compare the names.
pugi::xml_node first_child_named(pugi::xml_node parent, const char* name) {
  for (pugi::xml_node child = parent.first_child(); child; child = child.next_sibling()) {
    const char* own = child.name();
    // Text nodes have an empty name in pugixml, so own[0] can be read for every child.
    if (own[0] == name[0] && std::strcmp(own, name) == 0) return child;
  }
  return pugi::xml_node();
}

// The first child of each name the parser reads, found in one walk over the layer's children
// instead of one search per name.
void find_layer_parts(layer_record& record) {
  for (pugi::xml_node child = record.element.first_child(); child; child = child.next_sibling()) {
    const char* name = child.name();
    pugi::xml_node* part = nullptr;
    if (std::strcmp(name, xml_names::data) == 0) {
      part = &record.data;
    } else if (std::strcmp(name, xml_names::input) == 0) {
      part = &record.input;
    } else if (std::strcmp(name, xml_names::output) == 0) {
      part = &record.output;
    } else if (std::strcmp(name, xml_names::rt_info) == 0) {
      part = &record.rt_info;
    }
    // Keeps the first element of each name; later ones with the same name are ignored, as are
    // children with other names.
    if (part != nullptr && !*part) *part = child;
  }
}

// Splits at separators that are not escaped; the escape before a separator is dropped.
graph::tensor_name_set parse_names(const std::string& text) {
  graph::tensor_name_set names;
  const std::string escape = xml_names::name_escape;
  const std::string separator = xml_names::name_separator;
  std::string current;
  std::size_t i = 0;
  while (i < text.size()) {
    // With E for the escape and S for the separator, the text aESbSc gives the names aSb and c. An
    // escape that no separator follows is kept as an ordinary character by the last branch.
    if (text.compare(i, escape.size() + separator.size(), escape + separator) == 0) {
      current += separator;
      i += escape.size() + separator.size();
    } else if (text.compare(i, separator.size(), separator) == 0) {
      // A separator at the start of the text, or right after another one, would end an empty name.
      if (current.empty()) INFERIUM_READER_MALFORMED(bad_names_text);
      names.insert(current);
      current.clear();
      i += separator.size();
    } else {
      current += text[i++];
    }
  }
  // The last name has no separator after it, so it is stored here. An empty text or one that ends
  // in a separator arrives with nothing collected and is refused.
  if (current.empty()) INFERIUM_READER_MALFORMED(bad_names_text);
  names.insert(current);
  return names;
}

// One instance reads the root model and the bodies nested in it, so they share the factory cache.
// It keeps a reference to the settings, which must outlive it.
class model_parser {
 public:
  explicit model_parser(const parse_settings& settings) : settings_(settings) {}

  // Reads one model element, the root at depth 0 or a body at the depth of its enclosing model
  // plus one. The steps depend on each other: all layers, then edges, then the check that each
  // input is fed, then the nodes.
  std::shared_ptr<graph::model> parse(pugi::xml_node element, int depth) {
    // Bodies are read by recursion through make_node and the attribute reader, so this bounds the
    // stack that a description can use. A body at exactly max_body_depth is still read.
    if (depth > max_body_depth)
      INFERIUM_READER_MALFORMED(deep_bodies_text, max_body_depth, ") in ", settings_.source);
    pugi::xml_node layers = element.child(xml_names::layers);
    if (!layers) INFERIUM_READER_MALFORMED(no_layers_text, settings_.source);

    std::vector<layer_record> records;
    std::unordered_map<std::int64_t, std::size_t> by_id;
    // Counting first lets both containers be sized once, so the records are not moved around as
    // the vector grows.
    std::size_t layer_count = 0;
    for (pugi::xml_node layer = layers.child(xml_names::layer); layer;
         layer = layer.next_sibling(xml_names::layer)) {
      ++layer_count;
    }
    records.reserve(layer_count);
    by_id.reserve(layer_count);
    for (pugi::xml_node layer : layers.children(xml_names::layer)) {
      layer_record record;
      record.element = layer;
      // The bindings follow the order of the names in the list, so the two must be changed
      // together.
      const auto [name, type, version, id] =
          attributes_named<4>(layer, {xml_names::name, xml_names::type, xml_names::version, xml_names::id});
      // Name, type and version are set before the try block so that an error in the rest of the
      // layer can be reported with its label. A missing name or version becomes an empty text and
      // is accepted; a missing type is refused below.
      record.name = name.value();
      record.type = type.value();
      record.version = version.value();
      find_layer_parts(record);
      try {
        record.id = integer_value(id, xml_names::id, missing_layer_attribute);
        if (!type) INFERIUM_READER_MALFORMED(missing_layer_attribute, xml_names::type, quote_close);
        // The input element found by find_layer_parts may be null, as for a layer without inputs;
        // the layer then has no ports and no sources.
        record.input_ports = port_ids(record.input);
        for (pugi::xml_node port : record.output.children(xml_names::port)) {
          record.output_ports.push_back(integer_attribute(port, xml_names::id, missing_port_attribute));
          pugi::xml_attribute names = port.attribute(xml_names::names);
          record.output_names.push_back(names ? names.value() : nullptr);
          record.output_precisions.push_back(port.attribute(xml_names::precision).value());
        }
      } catch (const core::out_of_memory_error&) {
        throw;  // the model is not at fault
      } catch (const std::bad_alloc&) {
        throw;
      } catch (const std::exception& e) {
        // Puts the layer and the description's source in front of the plain message of a failed
        // parse or a missing attribute. The memory errors above are caught first, or they would be
        // reported as a malformed model.
        INFERIUM_READER_MALFORMED(layer_label(record), " in ", settings_.source, colon_text, e.what());
      }
      // One unfilled source per input port; the -1 is what read_edges and the check after it test
      // for.
      record.sources.assign(record.input_ports.size(), {-1, -1});
      // records.size() is the index that the record gets from the push_back below, so the map must
      // be filled before the push.
      if (!by_id.emplace(record.id, records.size()).second) {
        INFERIUM_READER_MALFORMED(duplicate_layer_id, record.id, " in ", settings_.source);
      }
      records.push_back(std::move(record));
    }

    // Edges may name layers in any order, so they are read once by_id holds every layer.
    read_edges(element, records, by_id);
    // An input that no edge filled still has -1. It must be refused here because dependency_order
    // and make_node use the producer index without checking it.
    for (const layer_record& record : records) {
      for (std::size_t j = 0; j < record.sources.size(); ++j) {
        if (record.sources[j].first < 0) {
          INFERIUM_READER_MALFORMED(layer_open, record.name, unconnected_text, record.input_ports[j],
                                    " (layer id ", record.id, ") in ", settings_.source);
        }
      }
    }

    // The variables of this model; a body has its own.
    state_variable_table variables;
    // Nodes are made in dependency order but stay in their records, so the order of `records`
    // remains that of the description.
    for (std::size_t index : dependency_order(records)) make_node(records, records[index], depth, variables);

    graph::result_list results;
    graph::sink_list sinks;
    graph::parameter_list parameters;
    // Walks the records rather than the dependency order, so inputs, results and sinks are listed
    // in the order of their layers in the description.
    for (const layer_record& record : records) {
      if (auto parameter = std::dynamic_pointer_cast<graph::graph_input_node>(record.node)) {
        parameters.push_back(parameter);
      } else if (auto result = std::dynamic_pointer_cast<graph::result_node>(record.node)) {
        results.push_back(result);
      } else if (auto sink = std::dynamic_pointer_cast<graph::sink_node>(record.node)) {
        sinks.push_back(sink);
      }
    }
    pugi::xml_attribute name = element.attribute(xml_names::name);
    const std::string model_name = name ? name.value() : std::string();
    std::shared_ptr<graph::model> m;
    if (variables.variables().empty()) {
      m = graph::model::construct(results, sinks, parameters, model_name);
    } else {
      // The model lists the variables read here first, then any other variable an operation made
      // for itself (those that name theirs by identifier only declare it when they validate).
      graph::state_variable_list states = variables.variables();
      // Asks each node that accesses a state for its variable and adds those not listed yet.
      // Variables are compared by pointer, so one shared by several operations is listed once.
      for (const layer_record& record : records) {
        const auto* access = dynamic_cast<const graph::state_access_interface*>(record.node.get());
        if (access == nullptr) continue;
        std::shared_ptr<graph::state_variable> variable = access->state_access_variable();
        if (variable && std::find(states.begin(), states.end(), variable) == states.end())
          states.push_back(std::move(variable));
      }
      m = graph::model::construct_with_states(results, sinks, parameters, states, model_name);
    }
    // A missing rt_info element gives no children and so no entries. Text between the elements is
    // passed over.
    for (pugi::xml_node entry : element.child(xml_names::rt_info).children()) {
      if (entry.type() != pugi::node_element) continue;
      m->attributes()[transformations::read_model_runtime_key(entry)] =
          transformations::read_model_runtime_entry(entry);
    }
    return m;
  }

 private:
  // Fills the `sources` of the consumers. An edge gives layer ids and port ids; both are turned
  // into positions here, so the later steps work with indices alone.
  void read_edges(pugi::xml_node element, std::vector<layer_record>& records,
                  const std::unordered_map<std::int64_t, std::size_t>& by_id) {
    for (pugi::xml_node edge : element.child(xml_names::edges).children(xml_names::edge)) {
      std::int64_t from_layer = 0, from_port = 0, to_layer = 0, to_port = 0;
      try {
        const auto found = attributes_named<4>(
            edge, {xml_names::from_layer, xml_names::from_port, xml_names::to_layer, xml_names::to_port});
        from_layer = integer_value(found[0], xml_names::from_layer, missing_edge_attribute);
        from_port = integer_value(found[1], xml_names::from_port, missing_edge_attribute);
        to_layer = integer_value(found[2], xml_names::to_layer, missing_edge_attribute);
        to_port = integer_value(found[3], xml_names::to_port, missing_edge_attribute);
      } catch (const core::out_of_memory_error&) {
        throw;  // the model is not at fault
      } catch (const std::bad_alloc&) {
        throw;
      } catch (const std::exception& e) {
        // An edge has no name or id to report, so the message carries just the cause and the
        // source.
        INFERIUM_READER_MALFORMED(e.what(), " in ", settings_.source);
      }
      const auto from = by_id.find(from_layer);
      if (from == by_id.end())
        INFERIUM_READER_MALFORMED(dangling_edge_text, from_layer, dangling_edge_tail, settings_.source);
      const auto to = by_id.find(to_layer);
      if (to == by_id.end())
        INFERIUM_READER_MALFORMED(dangling_edge_text, to_layer, dangling_edge_tail, settings_.source);
      const layer_record& producer = records[from->second];
      layer_record& consumer = records[to->second];
      // Position of the port in the producer's list, with -1 for not found. The loop does not stop
      // at a match, so among equal ids the last one counts.
      std::int64_t output = -1;
      for (std::size_t k = 0; k < producer.output_ports.size(); ++k) {
        if (producer.output_ports[k] == from_port) output = static_cast<std::int64_t>(k);
      }
      if (output < 0) {
        INFERIUM_READER_MALFORMED(layer_open, producer.name, no_output_port_text, from_port, named_by_edge,
                                  " (layer id ", producer.id, ") in ", settings_.source);
      }
      // Among equal input port ids the last one is taken here too. The earlier one can then never
      // be fed, and parse refuses the layer as unconnected.
      std::int64_t input = -1;
      for (std::size_t j = 0; j < consumer.input_ports.size(); ++j) {
        if (consumer.input_ports[j] == to_port) input = static_cast<std::int64_t>(j);
      }
      if (input < 0) {
        INFERIUM_READER_MALFORMED(layer_open, consumer.name, no_input_port_text, to_port, named_by_edge,
                                  " (layer id ", consumer.id, ") in ", settings_.source);
      }
      auto& source = consumer.sources[static_cast<std::size_t>(input)];
      // An input takes exactly one edge, while one output may feed many inputs, so only the
      // consumer's side is checked for an earlier edge.
      if (source.first >= 0) {
        INFERIUM_READER_MALFORMED(layer_open, consumer.name, second_edge_text, to_port, " (layer id ",
                                  consumer.id, ") in ", settings_.source);
      }
      source = {static_cast<std::int64_t>(from->second), output};
    }
  }

  // Producers before consumers; layers that wait on each other in a ring are a cycle.
  std::vector<std::size_t> dependency_order(const std::vector<layer_record>& records) {
    // `waiting` counts the inputs of a layer whose producers are not placed yet. Every source must
    // be filled before this call, since its index is used directly.
    std::vector<std::size_t> waiting(records.size(), 0);
    std::vector<std::vector<std::size_t>> consumers(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
      for (const auto& source : records[i].sources) {
        // A consumer is listed once per input, not once per producer. If layer 1 reads layer 0
        // twice and layer 2 reads layer 1, consumers[0] is {1, 1} and waiting is {0, 2, 1}; layer
        // 1 is placed after its second decrement, giving the order 0, 1, 2.
        consumers[static_cast<std::size_t>(source.first)].push_back(i);
        ++waiting[i];
      }
    }
    std::vector<std::size_t> order;
    order.reserve(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
      if (waiting[i] == 0) order.push_back(i);
    }
    // `order` is both the result and the queue. It grows inside the loop, so it is walked by
    // index; iterators could be invalidated by push_back.
    for (std::size_t next = 0; next < order.size(); ++next) {
      for (std::size_t consumer : consumers[order[next]]) {
        if (--waiting[consumer] == 0) order.push_back(consumer);
      }
    }
    // Layers in a ring never reach a count of 0, so they are missing from the order. A layer that
    // reads its own output is caught the same way.
    if (order.size() != records.size()) {
      for (std::size_t i = 0; i < records.size(); ++i) {
        if (waiting[i] != 0) {
          INFERIUM_READER_MALFORMED(cycle_text, records[i].name, "' (id ", records[i].id, ") in ",
                                    settings_.source);
        }
      }
    }
    return order;
  }

  // Makes, wires, fills and validates the node of one layer, then checks it against what the layer
  // declares. The nodes of its producers must exist already, which dependency_order ensures.
  void make_node(std::vector<layer_record>& records, layer_record& record, int depth,
                 state_variable_table& variables) {
    try {
      std::string type = record.type;
      // The description has its own name for constant layers; the operation sets are asked for the
      // graph's type name. record.type is left as it is, so messages show the description's name.
      if (type == xml_names::constant_layer_type) type = graph::constant_node::type_info().name;
      const ops::op_factory* factory = factory_of(type, record.version);
      std::unique_ptr<graph::node_base> made = factory != nullptr ? (*factory)() : nullptr;
      if (!made)
        INFERIUM_READER_MALFORMED(unknown_type_text, record.type, unknown_version_text, record.version,
                                  quote_close);
      graph::node_ptr node(std::move(made));

      graph::output_port_list inputs;
      for (const auto& [producer_index, output] : record.sources) {
        const graph::node_ptr& producer = records[static_cast<std::size_t>(producer_index)].node;
        // `output` is a position among the declared ports, not proof that the node has that
        // output. This matters for a result layer as producer, since it is exempt from the output
        // count check below.
        if (static_cast<std::uint64_t>(output) >= producer->output_count()) {
          INFERIUM_READER_MALFORMED(producer_output_text, output, producer_output_mid,
                                    producer->output_count(), producer_output_tail);
        }
        inputs.push_back(producer->output_port(static_cast<std::uint64_t>(output)));
      }
      // Inputs and attributes are both set before revalidate, because the output types compared
      // below are inferred from them.
      node->set_input_sources(inputs);

      // A body met among the attributes calls parse on this same object, one level deeper, before
      // the outer layer is finished. `variables` belongs to the enclosing model, so operations of
      // that model with the same identifier share one variable.
      xml_attribute_reader reader(
          record.element, record.data, settings_.weights,
          [this, depth](pugi::xml_node body) { return parse(body, depth + 1); }, &variables);
      if (!node->visit_attributes(reader)) INFERIUM_READER_MALFORMED(visit_failed_text);
      if (!record.name.empty()) node->set_given_name(record.name);
      node->revalidate();

      // Result layers may declare a number of outputs that differs from the node's. The loops
      // below are therefore bounded by both the declared and the actual count.
      const bool is_result = std::dynamic_pointer_cast<graph::result_node>(node) != nullptr;
      if (!is_result && node->output_count() != record.output_ports.size()) {
        INFERIUM_READER_MALFORMED(output_count_text, record.output_ports.size(), output_count_mid,
                                  node->output_count());
      }
      // The description's own record of each output's element type must agree with the one the
      // operation infers from what was read.
      for (std::size_t k = 0; k < record.output_precisions.size() && k < node->output_count(); ++k) {
        const std::string& declared = record.output_precisions[k];
        const std::string& inferred = transformations::precision_name(node->output_element_type(k));
        if (!declared.empty() && declared != inferred) {
          INFERIUM_READER_MALFORMED(precision_mismatch_text, record.output_ports[k], precision_mismatch_mid,
                                    declared, precision_mismatch_tail, inferred);
        }
      }
      for (std::size_t k = 0; k < record.output_names.size() && k < node->output_count(); ++k) {
        if (record.output_names[k] != nullptr)
          node->output_descriptor(k).set_names(parse_names(record.output_names[k]));
      }
      // These two keys are attributes of the data element but are kept as text in the node's
      // runtime attributes. A layer without a data element has neither, and nothing is stored.
      const pugi::xml_node data = record.data;
      for (const char* key :
           {transformations::listed_runtime_key_first, transformations::listed_runtime_key_second}) {
        pugi::xml_attribute listed = data.attribute(key);
        if (listed) node->attributes()[key] = core::any_value(std::string(listed.value()));
      }
      read_runtime_information(record, *node);
      // Set last, so a record holds a node only once all checks on it have passed.
      record.node = std::move(node);
    } catch (const core::out_of_memory_error&) {
      throw;  // the model is not at fault
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception& e) {
      // An error inside a body passes through here once per level, so the message starts with the
      // outermost layer and ends with the cause.
      INFERIUM_READER_MALFORMED(layer_label(record), " in ", settings_.source, colon_text, e.what());
    }
  }

  // The runtime information of the layer and of its ports, in the order the ports are listed;
  // the layer's own element follows its data element, a port's follows its dims.
  static void read_runtime_information(const layer_record& record, graph::node_base& node) {
    // A missing element reads nothing.
    if (record.rt_info) transformations::read_runtime_info_element(record.rt_info, node.attributes());
    // Ports are matched to the node's inputs by position, not by id. The counter advances for
    // ports without runtime information too, and ports beyond the node's own count are ignored.
    std::uint64_t j = 0;
    for (pugi::xml_node port : record.input.children(xml_names::port)) {
      if (j >= node.input_count()) break;
      if (const pugi::xml_node info = first_child_named(port, xml_names::rt_info))
        transformations::read_runtime_info_element(info, node.input_port(j).entry_attributes());
      ++j;
    }
    std::uint64_t k = 0;
    for (pugi::xml_node port : record.output.children(xml_names::port)) {
      if (k >= node.output_count()) break;
      if (const pugi::xml_node info = first_child_named(port, xml_names::rt_info))
        transformations::read_runtime_info_element(info, node.output_descriptor(k).attributes());
      ++k;
    }
  }

  // The factory of a type and version through the operation sets, asked once per pair: the sets
  // and the extra types do not change during a read, and a model repeats few pairs many times.
  const ops::op_factory* factory_of(const std::string& type, const std::string& version) {
    // The zero byte keeps pairs apart that would otherwise join to the same text: "ab" with "c"
    // and "a" with "bc".
    std::string key;
    key.reserve(type.size() + 1 + version.size());
    key.append(type).push_back('\0');
    key.append(version);
    const auto known = factories_.find(key);
    if (known != factories_.end()) return known->second;
    // The pointer may lead into settings_.extra_types, so that vector must not change while the
    // cache is in use. A null result is cached like any other.
    const ops::op_factory* factory = find_operation_factory(type, version, settings_.extra_types);
    factories_.emplace(std::move(key), factory);
    return factory;
  }

  const parse_settings& settings_;
  std::unordered_map<std::string, const ops::op_factory*> factories_;
};

const ops::op_factory* find_operation_factory(const std::string& type, const std::string& version,
                                              const std::vector<extra_op_type>& extra_types) {
  // Extra types are asked first, so one of them takes precedence over a type of the operation sets
  // with the same name. An empty version accepts the first extra type of that name that has a
  // factory.
  for (const extra_op_type& extra : extra_types) {
    if (extra.name == type && (version.empty() || extra.version == version) && extra.factory)
      return &extra.factory;
  }
  // A version that names a set: the type as that set holds it.
  const auto& getters = ops::op_set_getters();
  const auto named = getters.find(version);
  // If the named set lacks the type, the search goes on below, where `version` is compared with
  // the version of the type itself.
  if (named != getters.end()) {
    const ops::op_set& set = named->second();
    const core::type_info_record* record = set.find_by_name(type);
    if (record != nullptr) return &set.factory_at(*record);
  }
  // Otherwise any set's record of that name and version; without a version the newest set wins.
  for (std::size_t number = 16; number >= 1; --number) {
    const ops::op_set& set = ops::op_set_by_number(number);
    const core::type_info_record* record = set.find_by_name(type);
    if (record == nullptr) continue;
    // A record without a version counts as an empty text, so it cannot match a version that was
    // given.
    const std::string own = record->version != nullptr ? record->version : "";
    if (version.empty() || own == version) return &set.factory_at(*record);
  }
  return nullptr;
}

}  // namespace

// Makes an operation by the same search as the parser but without its cache. Returns null for an
// unknown type or version and leaves the error to the caller.
std::unique_ptr<graph::node_base> create_operation(const std::string& type, const std::string& version,
                                                   const std::vector<extra_op_type>& extra_types) {
  const ops::op_factory* factory = find_operation_factory(type, version, extra_types);
  return factory != nullptr ? (*factory)() : nullptr;
}

void load_description(pugi::xml_document& document, const void* text, std::size_t size,
                      const std::string& source) {
  // load_buffer parses a copy of the bytes, so the caller may release `text` afterwards. The
  // encoding is detected from the content.
  const pugi::xml_parse_result parsed =
      document.load_buffer(text, size, pugi::parse_default, pugi::encoding_auto);
  if (!parsed) {
    INFERIUM_READER_MALFORMED(not_xml_text, parsed.description(), at_offset_text, parsed.offset, of_text,
                              source);
  }
}

// Reads the whole model from a loaded document. The document is not changed, and its root element
// must be a direct child.
std::shared_ptr<graph::model> parse_model_document(const pugi::xml_document& document,
                                                   const parse_settings& settings) {
  pugi::xml_node root = document.child(xml_names::root);
  if (!root) INFERIUM_READER_MALFORMED(no_root_text, xml_names::root, "' in ", settings.source);
  model_parser parser(settings);
  std::shared_ptr<graph::model> m = parser.parse(root, 0);
  pugi::xml_attribute version = root.attribute(xml_names::version);
  // The version is optional: without the attribute the model gets no version entry, while a text
  // that is not an integer is an error.
  if (version) {
    std::int64_t number = 0;
    try {
      number = parse_int64(xml_names::version, version.value());
    } catch (const core::out_of_memory_error&) {
      throw;  // the model is not at fault
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception& e) {
      INFERIUM_READER_MALFORMED(e.what(), " in ", settings.source);
    }
    m->attributes()[transformations::model_version_key] = core::make_any_value<std::int64_t>(number);
  }
  return m;
}

}  // namespace inferium::model_reader
