/*
 * Walks forward from each graph input over the validated shapes and narrows the symbols on that
 * input's declared shape to the ones that anchors or model outputs confirm. Every narrowing goes
 * through restrict_input_symbols or strip_input_symbols, which edit a copy of the declared shape,
 * put it back on the input and keep the shared record in step. The walk reads symbols that
 * validation has already spread through the graph, so the model must be validated before it
 * starts. A separate check then reports whether symbols got lost on the way.
 */
#include "inferium/transformations/steps/batch_symbol_tracking.hpp"

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "inferium/core/hashing.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/framework/op_type_catalogue.hpp"

namespace inferium::transformations {

namespace {

// Where an operation reads the batch: the input port and the dimension of that input. The
// defaults, 0 and 0, are what each table entry uses.
struct anchor {
  std::uint64_t input = 0;
  std::uint64_t dimension = 0;
};

// The anchor operations, whose input 0 dimension 0 is the batch: the plain and grouped
// convolutions, forward and transposed, the offset convolution (both its versions, which are
// sibling classes) and the matrix multiplication. A node counts by its own record: a class derived
// from an anchor class is not an anchor.
std::vector<std::pair<core::type_info_record, anchor>> batch_anchor_table() {
  return {{ops::convolution_op_type_info(), anchor{}},
          {ops::grouped_convolution_op_type_info(), anchor{}},
          {ops::transposed_convolution_op_type_info(), anchor{}},
          {ops::grouped_transposed_convolution_op_type_info(), anchor{}},
          {ops::offset_convolution_op_v1_type_info(), anchor{}},
          {ops::offset_convolution_op_v8_type_info(), anchor{}},
          {ops::matrix_multiply_op_type_info(), anchor{}}};
}

// The result points into the table, so the table must outlive it; null means the record is not an
// anchor.
const anchor* find_anchor(const std::vector<std::pair<core::type_info_record, anchor>>& table,
                          const core::type_info_record& record) {
  for (const auto& entry : table) {
    if (core::type_info_record_equal(entry.first, record)) return &entry.second;
  }
  return nullptr;
}

// The walk never enters the shape readers (their outputs hold no batch) nor the one-input node
// that passes its input's type and shape on unchanged; has_lost_symbols does not count them.
bool is_pass_through(const graph::node_base& node) {
  const core::type_info_record& r = node.node_type_info();
  return core::type_info_record_is_castable(r, ops::shape_of_typed_op_type_info()) ||
         core::type_info_record_is_castable(r, ops::shape_of_op_type_info()) ||
         core::type_info_record_is_castable(r, ops::identity_shape_op_type_info());
}

bool shape_has_symbol(const core::partial_shape& shape) {
  // A shape of dynamic rank has no dimensions to look at and counts as having no symbol.
  if (!core::partial_shape_rank_is_static(shape)) return false;
  for (const core::dimension& d : core::partial_shape_dimensions(shape)) {
    if (core::dimension_has_symbol(d)) return true;
  }
  return false;
}

// Symbols are compared by their equality class: validation merges the classes of dimensions it
// proves equal, and which member object a merged dimension happens to carry says nothing.
bool contains_class(const symbol_set& set, const core::symbol_ref& s) {
  if (s == nullptr) return false;
  // A linear scan, because the set is keyed by the symbol reference: a lookup would miss another
  // member of the same class.
  for (const core::symbol_ref& member : set) {
    if (core::dimension_symbols_equal(member, s)) return true;
  }
  return false;
}

// Re-applies the input's declared shape (now edited) and validates the input again.
void reapply(graph::graph_input_node& input, core::partial_shape& shape) {
  input.set_shape_checked(shape);
  input.validate_node();
}

}  // namespace

std::size_t node_address_hash::operator()(const graph::node_base* node) const noexcept {
  const auto address = reinterpret_cast<std::uintptr_t>(node);
  // Hashes the bytes of the pointer value, not the node it points to, so equal keys are the same
  // node object.
  return static_cast<std::size_t>(core::fnv1a_64(&address, sizeof(address)));
}

saved_input_shape_map collect_input_shapes(graph::model& model) {
  saved_input_shape_map saved;
  for (const auto& input : model.parameters()) {
    const core::partial_shape& shape = input->declared_shape();
    // All or nothing: one input of dynamic rank also discards the shapes saved so far.
    if (!core::partial_shape_rank_is_static(shape)) return {};
    saved[input] = shape;
  }
  return saved;
}

// The first call that keeps a symbol creates the input's entry; later calls keep only what is both
// allowed and in that entry. With dimensions [a, b, a], no entry and allowed {a}, the entry
// becomes {a}, b is cleared and both a stay. If no dimension matches, all symbols are cleared and
// no entry is made.
void restrict_input_symbols(const std::shared_ptr<graph::graph_input_node>& input,
                            input_symbol_record& record, const symbol_set& allowed) {
  core::partial_shape shape = input->declared_shape();
  if (!core::partial_shape_rank_is_static(shape)) return;
  auto entry = record.find(input.get());
  // Fixed before the loop, because the loop itself may create the entry. The iterator is read only
  // when the entry existed, and in that case nothing is inserted that could invalidate it.
  const bool had_entry = entry != record.end();
  for (std::size_t i = 0; i < core::partial_shape_static_rank(shape); ++i) {
    core::dimension& d = core::partial_shape_at_mutable(shape, static_cast<std::int64_t>(i));
    const core::symbol_ref s = core::dimension_symbol(d);
    const bool in_allowed = contains_class(allowed, s);
    if (had_entry) {
      if (!(in_allowed && contains_class(entry->second, s))) core::dimension_set_symbol(d, nullptr);
    } else if (in_allowed) {
      record[input.get()].insert(s);
    } else {
      core::dimension_set_symbol(d, nullptr);
    }
  }
  reapply(*input, shape);
}

// Stripping lasts for the rest of the walk: with no symbol left on the declared shape, a later
// restriction finds nothing to keep and creates no new entry.
void strip_input_symbols(const std::shared_ptr<graph::graph_input_node>& input, input_symbol_record& record) {
  record.erase(input.get());
  core::partial_shape shape = input->declared_shape();
  if (core::partial_shape_rank_is_static(shape)) {
    for (std::size_t i = 0; i < core::partial_shape_static_rank(shape); ++i) {
      core::dimension_set_symbol(core::partial_shape_at_mutable(shape, static_cast<std::int64_t>(i)),
                                 nullptr);
    }
  }
  reapply(*input, shape);
}

void keep_first_shared_symbol(const std::shared_ptr<graph::graph_input_node>& input,
                              const graph::node_ptr& output, input_symbol_record& record) {
  symbol_set labels;
  // A model output is judged by the shape it reads; a node without inputs is judged by its own
  // first output.
  const core::partial_shape& out =
      output->input_count() > 0 ? output->input_partial_shape(0) : output->output_partial_shape(0);
  if (core::partial_shape_rank_is_static(out)) {
    for (const core::dimension& d : core::partial_shape_dimensions(out)) {
      if (core::dimension_has_symbol(d)) labels.insert(core::dimension_symbol(d));
    }
  }
  const core::partial_shape& shape = input->declared_shape();
  if (core::partial_shape_rank_is_static(shape)) {
    // The input's dimension order decides, not the output's: for input [a, b] and output [b, a], a
    // is kept.
    for (const core::dimension& d : core::partial_shape_dimensions(shape)) {
      const core::symbol_ref s = core::dimension_symbol(d);
      if (contains_class(labels, s)) {
        restrict_input_symbols(input, record, symbol_set{s});
        // Stops at the first match, since the call above has just re-applied the declared shape
        // this loop goes through.
        return;
      }
    }
  }
  strip_input_symbols(input, record);
}

// Each input gets a breadth-first walk with its own visited set. Several anchors reached from one
// input narrow it in turn, so symbols of different classes at two anchors leave the input with
// none.
input_symbol_record track_batch_symbols(graph::model& model) {
  const auto anchors = batch_anchor_table();
  input_symbol_record record;
  for (const auto& input : model.parameters()) {
    std::deque<graph::node_base*> work{input.get()};
    std::unordered_set<graph::node_base*> visited;
    std::vector<graph::node_base*> met_outputs;
    while (!work.empty()) {
      graph::node_base* n = work.front();
      work.pop_front();
      // A node can be queued once per reader port and path; only its first visit counts.
      if (!visited.insert(n).second) continue;
      if (const anchor* a = find_anchor(anchors, n->node_type_info())) {
        const core::partial_shape& read = n->input_partial_shape(a->input);
        // Null when the rank is dynamic, the rank is too small to hold the dimension, or the
        // dimension carries no symbol; each of these strips the input.
        const core::symbol_ref s =
            core::partial_shape_rank_is_static(read) && core::partial_shape_static_rank(read) > a->dimension
                ? core::dimension_symbol(
                      core::partial_shape_at(read, static_cast<std::int64_t>(a->dimension)))
                : nullptr;
        if (s == nullptr) {
          strip_input_symbols(input, record);
        } else {
          restrict_input_symbols(input, record, symbol_set{s});
        }
        // An anchor ends only this branch. Its readers are not queued, but nodes already in the
        // queue are still visited.
        continue;
      }
      // One output without a symbol is enough to strip the input, even if the node's other outputs
      // have some.
      bool symbol_free_output = false;
      for (std::uint64_t i = 0; i < n->output_count(); ++i) {
        if (!shape_has_symbol(n->output_partial_shape(i))) symbol_free_output = true;
      }
      if (symbol_free_output) {
        strip_input_symbols(input, record);
        continue;
      }
      if (core::type_info_record_is_castable(n->node_type_info(), graph::result_node::type_info())) {
        // Only collected here and handled once the queue is empty, so that anchors narrow the
        // input first.
        met_outputs.push_back(n);
      }
      for (std::uint64_t i = 0; i < n->output_count(); ++i) {
        for (const graph::input_port& reader : n->output_target_inputs(i)) {
          if (!is_pass_through(*reader.node())) work.push_back(reader.node());
        }
      }
    }
    // This also runs for inputs that met an anchor: an output that shares none of the symbols
    // still kept strips the input.
    for (graph::node_base* output : met_outputs) keep_first_shared_symbol(input, output->self(), record);
  }
  return record;
}

bool has_lost_symbols(graph::model& model) {
  bool lost = false;
  // The loop does not stop at the first loss, because each node that lost symbols has to be
  // validated again.
  for (const graph::node_ptr& n : model.ordered_nodes()) {
    bool reads_symbols = false;
    for (std::uint64_t i = 0; i < n->input_count(); ++i) {
      const core::partial_shape& s = n->input_partial_shape(i);
      if (!shape_has_symbol(s)) continue;
      // Dimensions without a symbol must be static for the input to count: [s, 3, 224] does, while
      // [s, ?, 224] does not, as its unknown dimension has no symbol.
      bool others_static = true;
      for (const core::dimension& d : core::partial_shape_dimensions(s)) {
        if (!core::dimension_has_symbol(d) && !core::dimension_is_static(d)) others_static = false;
      }
      if (others_static) reads_symbols = true;
    }
    // Stays true for a node without outputs, which therefore cannot count as losing symbols.
    bool outputs_keep = true;
    for (std::uint64_t i = 0; i < n->output_count(); ++i) {
      if (!shape_has_symbol(n->output_partial_shape(i))) outputs_keep = false;
    }
    if (reads_symbols && !outputs_keep && !is_pass_through(*n)) {
      lost = true;
      n->validate_node();
    }
  }
  for (const auto& result : model.results()) {
    if (result->input_count() == 0 || !shape_has_symbol(result->input_partial_shape(0))) lost = true;
  }
  return lost;
}

}  // namespace inferium::transformations
