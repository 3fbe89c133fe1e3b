/*
 * Turns a model graph into the layers, edges and runtime information of an XML element. One
 * dependency order drives it: a node's place in that order is its layer id, and both layers and
 * edges are numbered from it, so the two agree as long as the graph does not change in between.
 * Port ids count a node's inputs first and its outputs after them, a rule that the port writing
 * and the edge gathering must both keep. The smaller routines settle the texts of precisions,
 * types, versions and tensor names, and write_model_element puts them together layer by layer,
 * handing a node's own attributes to a visitor that also receives the weights writer.
 */
#include "inferium/transformations/xml/xml_model_description.hpp"

#include <algorithm>
#include <array>
#include <sstream>

#include "inferium/core/errors.hpp"
#include "inferium/core/hashing.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/node_class_tests.hpp"
#include "inferium/ops/control/loop_op.hpp"
#include "inferium/ops/control/sliced_body_iteration_op.hpp"
#include "inferium/ops/recurrent/four_gate_ops.hpp"
#include "inferium/transformations/xml/xml_attribute_writer.hpp"
#include "inferium/transformations/xml/xml_format_names.hpp"
#include "inferium/transformations/xml/xml_padding_normalisation.hpp"
#include "inferium/transformations/xml/xml_runtime_info.hpp"

namespace inferium::transformations {

namespace {

constexpr const char* no_precision_text = "the description has no precision name for element type ";
constexpr const char* no_layer_id_text = "the node is not in the model's dependency order: ";
constexpr const char* visit_failed_text = "the attributes of a node could not be written: ";

// Names by element-type code; an empty name marks a type the description cannot show.
const std::array<std::string, core::element_type_code_count>& precision_names() {
  // The position is the element-type code, so code 5 gives fp32 and code 17 gives u8. An entry may
  // not be moved or inserted without a matching change of the codes.
  static const std::array<std::string, core::element_type_code_count> names = {
      "unspecified", "unspecified", "bool", "bf16", "fp16",   "fp32",   "fp64",   "i4",     "i8",
      "i16",         "i32",         "i64",  "bit",  "",       "",       "u4",     "",       "u8",
      "u16",         "u32",         "u64",  "nf4",  "f8e4m3", "f8e5m2", "string", "f4e2m1", "f8e8m0"};
  return names;
}

// The texts are borrowed pointers and must live as long as the table, which is static.
struct type_translation {
  std::uint64_t hash;
  const char* source;
  const char* written;
};

const std::vector<type_translation>& type_name_translation_table() {
  // Built on first use, so the source name and its hash are taken from the type record itself and
  // follow it if it is renamed.
  static const std::vector<type_translation> table = [] {
    std::vector<type_translation> t;
    const char* source = graph::constant_node::type_info().name;
    t.push_back({core::fnv1a_64(source), source, xml_names::constant_layer_type});
    return t;
  }();
  return table;
}

// Uses find rather than indexing, so a node outside the order fails the check with its name
// instead of silently getting an id.
std::int32_t layer_id_of(const layer_id_map& ids, const graph::node_base* node) {
  auto it = ids.find(node);
  INFERIUM_CHECK(it != ids.end(), no_layer_id_text, node->given_name());
  return it->second;
}

void write_dims(pugi::xml_node port, const core::partial_shape& shape) {
  // A shape of unknown rank gets no dim children. With a known rank, one child is written per
  // dimension: 2, dynamic, 8 becomes 2, -1, 8.
  if (!core::partial_shape_rank_is_static(shape)) return;
  for (const core::dimension& d : core::partial_shape_dimensions(shape)) {
    pugi::xml_node dim = port.append_child(xml_names::dim);
    if (core::dimension_is_static(d)) {
      dim.text().set(static_cast<long long>(core::dimension_length(d)));
    } else {
      dim.text().set(xml_names::dynamic_dimension);
    }
  }
}

std::string names_text(const graph::tensor_name_set& names) {
  // Sorting makes the text independent of the iteration order of the set. The names "b" and "a,1"
  // give a\,1,b: the escaped comma belongs to a name, the plain one separates two.
  std::vector<std::string> sorted(names.begin(), names.end());
  std::sort(sorted.begin(), sorted.end());
  std::string out;
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    if (i != 0) out += xml_names::name_separator;
    out += escape_separator(sorted[i], xml_names::name_separator);
  }
  return out;
}

// Only the presence of the key counts; its value is not looked at. It is asked of tensor
// attributes to choose a written precision and of node attributes to choose compression.
bool has_deferred_compression(const core::property_map& attributes) {
  return attributes.count(deferred_compression_key) != 0;
}

// The input that the peephole cell leaves out of its layer: its port is not written and no edge
// leads to it (the port numbering still counts it). A reader's cell puts its default back, zero
// peepholes, so only a cell whose peepholes are a constant of zeros leaves it out: other peepholes
// would be lost on the way back, and are written as any input.
constexpr std::uint64_t skipped_input_index = 6;

bool skips_seventh_input(const graph::node_base* node) {
  if (dynamic_cast<const ops::four_gate_peephole_cell_op*>(node) == nullptr) return false;
  // With six inputs or fewer there is no port 6 to write, so the answer changes nothing for the
  // callers.
  if (node->input_count() <= skipped_input_index) return true;
  const auto* peepholes =
      dynamic_cast<const graph::constant_node*>(node->input_source_node_ptr(skipped_input_index));
  if (peepholes == nullptr) return false;
  const auto* bytes = static_cast<const unsigned char*>(peepholes->data());
  const std::uint64_t size = peepholes->byte_size();
  // Compares bytes, not numbers: a floating-point negative zero has its sign bit set, so it counts
  // as non-zero and the input is written.
  return std::all_of(bytes, bytes + size, [](unsigned char b) { return b == 0; });
}

// Layer ids by place in the dependency order.
layer_id_map layer_ids_of(const graph::node_list& order) {
  // The keys are raw pointers and do not keep the nodes alive, so the map is usable only while the
  // model or the list holds them.
  layer_id_map ids;
  ids.reserve(order.size());
  std::int32_t next = 0;
  for (const graph::node_ptr& node : order) ids.emplace(node.get(), next++);
  return ids;
}

// The edges into the nodes of `order`, each source numbered by `ids` and each reader at place i
// of the order by to_id(i), sorted by the whole record.
template <typename ToId>
std::vector<edge_record> gather_edges(const graph::node_list& order, const layer_id_map& ids, ToId to_id) {
  std::vector<edge_record> edges;
  for (std::size_t i = 0; i < order.size(); ++i) {
    const graph::node_ptr& c = order[i];
    if (node_class_test_b(c)) continue;
    const std::int32_t to = to_id(i);
    // Counts unconnected inputs too, so a port number remains the input's index even when an
    // earlier input has no source.
    std::int32_t j = 0;
    for (const graph::input_entry& entry : c->input_entries()) {
      if (entry.connected()) {
        const graph::node_base* s = entry.source_output->owner;
        const std::int32_t from = layer_id_of(ids, s);
        // Output ports are numbered after the inputs of the source: output 0 of a node with two
        // inputs is port 2. This must match the output port ids in write_model_element.
        edges.push_back(
            {from, static_cast<std::int32_t>(s->input_count() + entry.source_output->index), to, j});
      }
      ++j;
    }
  }
  std::sort(edges.begin(), edges.end(), [](const edge_record& a, const edge_record& b) {
    return std::tie(a.from_layer, a.from_port, a.to_layer, a.to_port) <
           std::tie(b.from_layer, b.from_port, b.to_layer, b.to_port);
  });
  return edges;
}

// The two loop-like body types write their ports before their data and runtime information.
bool writes_ports_first(const std::string& type_name) {
  return type_name == ops::loop_op::type_info().name ||
         type_name == ops::sliced_body_iteration_op::type_info().name;
}

}  // namespace

const std::string& precision_name(core::element_type type) {
  const std::int32_t code = type.code();
  // The range test has to come before the table lookup, since a code outside the table would index
  // past its ends.
  if (code < 0 || code >= core::element_type_code_count || precision_names()[code].empty()) {
    INFERIUM_THROW(no_precision_text, core::element_type_name(type));
  }
  return precision_names()[code];
}

std::string translate_type_name(const std::string& type_name) {
  const std::uint64_t h = core::fnv1a_64(type_name);
  for (const type_translation& t : type_name_translation_table()) {
    // The hash is a quick filter; the text comparison after it keeps a colliding name from being
    // translated. Names without an entry are returned unchanged.
    if (t.hash == h && type_name == t.source) return t.written;
  }
  return type_name;
}

std::string escape_separator(const std::string& text, const std::string& separator) {
  // An empty separator would be found at every start without moving it forward, and the loop below
  // would never end.
  if (separator.empty()) return text;
  std::string out;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(separator, start);
    if (at == std::string::npos) break;
    out.append(text, start, at - start);
    out += xml_names::name_escape;
    out += separator;
    // Continues behind the separator just copied, so it is not found again. For "a,b,c" the pieces
    // are "a", "b" and the rest "c", giving a\,b\,c.
    start = at + separator.size();
  }
  out.append(text, start, std::string::npos);
  return out;
}

layer_id_map assign_layer_ids(graph::model& m) { return layer_ids_of(m.ordered_nodes()); }

bool model_uses_layer_type(const graph::model& m) {
  for (const graph::node_ptr& node : m.nodes()) {
    // One node carrying the key is enough to switch the whole model.
    if (node->attributes().count(layer_type_mode_key) != 0) return true;
  }
  return false;
}

std::string layer_version_text(const graph::node_base* node) {
  INFERIUM_CHECK(node != nullptr);
  auto it = node->attributes().find(layer_version_key);
  // An attribute that holds something other than text is passed over, and the version of the type
  // record is used, then the default.
  if (it != node->attributes().end() && core::any_value_holds_text(it->second)) {
    return core::any_as_string(it->second);
  }
  const core::type_info_record& record = node->node_type_info();
  if (record.version != nullptr) return record.version;
  return xml_names::default_layer_version;
}

std::vector<edge_record> collect_edges(graph::model& m, const layer_id_map& ids) {
  const graph::node_list order = m.ordered_nodes();
  // The ids come from the caller, so the reader's id is looked up rather than taken from its
  // place. A node missing from the map fails the check.
  return gather_edges(order, ids, [&](std::size_t i) { return layer_id_of(ids, order[i].get()); });
}

void write_model_element(pugi::xml_node element, graph::model& m, weights_writer& weights,
                         std::int64_t version, bool hash_mode) {
  // In hash mode neither the model's name nor the layers' names are written, so renaming them
  // leaves these parts of the description unchanged.
  if (!hash_mode) element.append_attribute(xml_names::name).set_value(m.name().c_str());
  element.append_attribute(xml_names::version).set_value(static_cast<long long>(version));
  pugi::xml_node layers = element.append_child(xml_names::layers);

  // Taken once and used for ids, layers and edges alike; the loops below index it by layer id.
  const graph::node_list ordered = m.ordered_nodes();
  const layer_id_map ids = layer_ids_of(ordered);
  // As model_uses_layer_type, over the order in hand rather than another walk of the model.
  bool use_layer_type = false;
  for (const graph::node_ptr& n : ordered)
    use_layer_type = use_layer_type || n->attributes().count(layer_type_mode_key) != 0;

  // Layer order: parameters, other nodes in dependency order, sinks, results; each with its id,
  // its place in the dependency order.
  std::vector<std::pair<graph::node_base*, std::int32_t>> order;
  std::unordered_map<const graph::node_base*, bool, graph::pointer_hasher> sinks;
  for (const auto& s : m.sinks()) sinks[s.get()] = true;
  order.reserve(ordered.size() + m.sinks().size() + m.results().size() + m.parameters().size());
  for (const auto& p : m.parameters()) order.emplace_back(p.get(), layer_id_of(ids, p.get()));
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    const graph::node_ptr& n = ordered[i];
    // Leaves out what the other loops add, so that a node does not get two layers. Ids are
    // therefore not ascending in the text: for the order p0, a, p1, b, r, with parameters p0 and
    // p1 and result r, the layers come out as 0, 2, 1, 3, 4.
    if (node_class_test_b(n) || node_class_test_c(n) || sinks.count(n.get()) != 0) continue;
    order.emplace_back(n.get(), static_cast<std::int32_t>(i));
  }
  for (const auto& s : m.sinks()) order.emplace_back(s.get(), layer_id_of(ids, s.get()));
  for (const auto& r : m.results()) order.emplace_back(r.get(), layer_id_of(ids, r.get()));

  for (const auto& [n, id] : order) {
    const std::string type_name = n->node_type_info().name != nullptr ? n->node_type_info().name : "";
    pugi::xml_node layer = layers.append_child(xml_names::layer);
    layer.append_attribute(xml_names::id).set_value(id);
    if (!hash_mode) layer.append_attribute(xml_names::name).set_value(n->given_name().c_str());
    layer.append_attribute(xml_names::type).set_value(translate_type_name(type_name).c_str());
    if (!use_layer_type) layer.append_attribute(xml_names::version).set_value(layer_version_text(n).c_str());
    // Created now to fix its place ahead of the ports, though its attributes are filled in only
    // after them.
    pugi::xml_node data = layer.append_child(xml_names::data);
    if (version == 11) write_runtime_info_element(layer, n->attributes());
    const bool ports_first = writes_ports_first(type_name);
    const bool skip_seventh = skips_seventh_input(n);

    if (n->input_count() > 0) {
      pugi::xml_node input = layer.append_child(xml_names::input);
      std::uint64_t j = 0;
      for (const graph::input_entry& entry : n->input_entries()) {
        if (skip_seventh && j == skipped_input_index) {
          // The index still advances, so later ports keep their numbers: a cell with seven inputs
          // writes ports 0 to 5 and its outputs start at 7.
          ++j;
          continue;
        }
        pugi::xml_node port = input.append_child(xml_names::port);
        port.append_attribute(xml_names::id).set_value(static_cast<unsigned long long>(j));
        // The mark sits on the source's tensor, so the reading port shows the same f16 as the
        // output port that feeds it, whatever type the graph holds. The connection test comes
        // first because an unconnected entry has no source to look at.
        const bool deferred =
            entry.connected() && has_deferred_compression(entry.source_output->descriptor->attributes());
        const core::element_type type = deferred ? core::element_type_f16 : n->input_element_type(j);
        port.append_attribute(xml_names::precision).set_value(precision_name(type).c_str());
        write_dims(port, n->input_partial_shape(j));
        if (version == 11) write_runtime_info_element(port, entry.attributes);
        ++j;
      }
      // Moved before the attributes are visited. The output then goes right behind the first
      // child, which gives input, output, data.
      if (ports_first) layer.prepend_move(input);
    }
    if (n->output_count() > 0 && !node_class_test_c(n)) {
      pugi::xml_node output = layer.append_child(xml_names::output);
      for (std::uint64_t k = 0; k < n->output_count(); ++k) {
        const graph::tensor_descriptor& d = n->output_descriptor(k);
        pugi::xml_node port = output.append_child(xml_names::port);
        port.append_attribute(xml_names::id).set_value(static_cast<unsigned long long>(n->input_count() + k));
        const core::element_type type =
            has_deferred_compression(d.attributes()) ? core::element_type_f16 : d.element_type();
        port.append_attribute(xml_names::precision).set_value(precision_name(type).c_str());
        const std::string names = names_text(d.names());
        if (!names.empty()) port.append_attribute(xml_names::names).set_value(names.c_str());
        write_dims(port, d.partial_shape());
        if (version == 11) write_runtime_info_element(port, d.attributes());
      }
      if (ports_first) layer.insert_move_after(output, layer.first_child());
    }

    data_visitor_settings settings;
    settings.weights = &weights;
    settings.version = version;
    settings.hash_mode = hash_mode;
    settings.compress = has_deferred_compression(n->attributes());
    // A compressed node hands over the type its first output has in the graph, as the port above
    // already shows f16.
    settings.element_type =
        settings.compress && n->output_count() > 0 ? n->output_element_type(0) : core::element_type_dynamic;
    data_attribute_visitor visitor(data, type_name, settings);
    // Attributes are read from the view's node, while id, type and ports come from the node
    // itself. The view stays in a local so that it outlives the visit.
    node_write_view view = normalize_node_for_writing(n);
    const bool visited = view.node->visit_attributes(visitor);
    // The description is built only on failure, so ordinary nodes do not pay for it.
    if (!visited) {
      std::ostringstream description;
      n->write_description(description, 0);
      INFERIUM_CHECK(visited, visit_failed_text, description.str());
    }
    write_listed_runtime_attributes(data, *n);
    if (use_layer_type) write_text_runtime_attributes(layer, *n);
    // Has to follow the visitor and the listed runtime attributes, since either may still add to
    // the element.
    if (!data.first_attribute()) layer.remove_child(data);
  }

  pugi::xml_node edges = element.append_child(xml_names::edges);
  for (const edge_record& e :
       gather_edges(ordered, ids, [](std::size_t i) { return static_cast<std::int32_t>(i); })) {
    // The layer id serves as an index into the order, hence the bounds tests. An edge to the
    // left-out peephole port would name a port that the layer does not have; the constant that fed
    // it still has its layer.
    if (e.to_port == static_cast<std::int32_t>(skipped_input_index) && e.to_layer >= 0 &&
        static_cast<std::size_t>(e.to_layer) < ordered.size() &&
        skips_seventh_input(ordered[static_cast<std::size_t>(e.to_layer)].get())) {
      continue;
    }
    pugi::xml_node edge = edges.append_child(xml_names::edge);
    edge.append_attribute(xml_names::from_layer).set_value(e.from_layer);
    edge.append_attribute(xml_names::from_port).set_value(e.from_port);
    edge.append_attribute(xml_names::to_layer).set_value(e.to_layer);
    edge.append_attribute(xml_names::to_port).set_value(e.to_port);
  }

  // Added even when the model has no attributes to list, so the element is present in each
  // description.
  pugi::xml_node info = element.append_child(xml_names::rt_info);
  for (const auto& [key, value] : m.attributes()) {
    // The version is already an attribute of the model element, so an entry of that name is not
    // repeated here.
    if (key == xml_names::version || key == skipped_model_runtime_key) continue;
    write_model_runtime_entry(info, key, value);
  }
}

}  // namespace inferium::transformations
