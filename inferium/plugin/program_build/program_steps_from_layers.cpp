/*
 * Walks the layer records of the layer cache in order and turns each into a program step, rewiring
 * the graph on the way. For one record, the cut redirects the reads of its input-side ops to nodes
 * of the layer's own, lists the step's parameters, and then collects or creates result nodes. The
 * name table, the ops of the layers cut so far and the result serving each producer output persist
 * from layer to layer. Layer order therefore matters: a parameter is linked to its producer
 * through what earlier layers left in the result table.
 */
#include "inferium/plugin/program_build/program_steps_from_layers.hpp"

#include <algorithm>
#include <set>
#include <sstream>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "inferium/core/errors.hpp"
#include "inferium/graph/node_class_tests.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/graph/runtime_attribute.hpp"
#include "inferium/ops/conversion/conversion_op.hpp"
#include "inferium/plugin/program_build/shared_functions.hpp"
#include "inferium/plugin/verbose_trace.hpp"
#include "inferium/transformations/framework/conversion_like_test.hpp"

namespace inferium::plugin {

namespace {

using node_ptr = std::shared_ptr<graph::node_base>;

// Hashes the bytes of the pointer itself, not of the node, so membership means identity and two
// nodes with equal content are two entries. Iteration order follows addresses and may differ
// between runs; the one loop over such a set just copies it into another set.
struct address_hasher {
  std::size_t operator()(const graph::node_base* node) const {
    return static_cast<std::size_t>(core::fnv1a_64(&node, sizeof(node)));
  }
};
using node_address_set = std::unordered_set<const graph::node_base*, address_hasher>;
using name_table = std::unordered_map<std::string, node_ptr, graph::text_hasher>;
// Producer output -> (step index, result node reading it).
using result_table =
    std::unordered_map<graph::output_port, std::pair<std::uint64_t, node_ptr>, output_port_hasher>;

std::string describe(const graph::node_base& node) {
  std::ostringstream out;
  graph::node_describe(out, node);
  return out.str();
}

// The node of a name of the input-side or output-side list: a name the model lacks is the standard
// out-of-range error, naming the layer and the op.
const node_ptr& listed_node(const name_table& names, const std::string& name, std::uint64_t layer,
                            const char* list) {
  const auto found = names.find(name);
  if (found == names.end()) {
    throw std::out_of_range(
        core::message_parts("layer ", layer, ": the ", list, " op \"", name, "\" is not an op of the model"));
  }
  return found->second;
}

// A hand-written cache may list a name twice; the cut would then make two results for one output.
void check_distinct_names(const std::vector<std::string>& names, std::uint64_t layer, const char* list) {
  std::set<std::string> seen;
  for (const auto& name : names) {
    if (!seen.insert(name).second) {
      INFERIUM_THROW("layer ", layer, ": the ", list, " op \"", name, "\" is listed twice");
    }
  }
}

bool is_graph_input(const graph::node_base* node) { return graph::node_class_test_b(node); }

bool reads_constant(const graph::node_base& node) {
  return node.input_count() > 0 && graph::node_class_test_a(node.input_source_node_ptr(0));
}

// Holds the state that spans layers, so a single instance has to cut all records of a program,
// lowest index first.
class layer_cutter {
 public:
  explicit layer_cutter(program_build_context& context) : context_(context) {
    // The table is filled once, before any cut, so graph inputs and results created later are not
    // found by name. If two nodes share a name, the later one in the model's order replaces the
    // earlier.
    for (const auto& node : context_.model->ordered_nodes()) names_[node->given_name()] = node;
    INFERIUM_TRACE(3, "name table of ", names_.size(), " names");
  }

  // Fills record.step for layer k. The order inside is fixed: inputs are replaced before
  // parameters are collected from the replacements, and the output-side list is completed before
  // results are made from it.
  void cut(std::uint64_t k, layer_cache_record& record) {
    INFERIUM_TRACE(3, "layer ", k);
    trace_indent_guard indent;
    program_step& step = record.step;
    check_distinct_names(record.input_op_names, k, "input-side");
    check_distinct_names(record.output_op_names, k, "output-side");
    check_distinct_names(record.layer_op_names, k, "layer");

    // The layer's ops.
    node_address_set layer_ops;
    for (const auto& name : record.layer_op_names) {
      const auto found = names_.find(name);
      if (found == names_.end())
        INFERIUM_THROW("layer ", k, ": the layer op \"", name, "\" is not an op of the model");
      layer_ops.insert(found->second.get());
    }

    step.group_key = record.group_key;
    step.work = record.layer_value;
    step.excluded_devices = record.excluded_devices;
    step.kind = record.kind;
    step.weights_flag = record.generated_key;
    step.size = record.layer_op_names.size();
    // Added before it is known whether the step has results, so a step marked as skipped still
    // counts towards the total.
    context_.program.total_size += step.size;

    layer_input_replacements replacements;
    node_address_set converted_inputs;
    cut_inputs(k, record, layer_ops, replacements, converted_inputs);

    INFERIUM_TRACE(4, "parameters of layer ", k);
    step.parameters.clear();
    collect_parameters(k, step, replacements, converted_inputs);

    extend_output_names(record);
    // Has to run before the next layer's inputs are cut: that cut moves its reads away from this
    // layer's outputs, and an output whose outside readers are gone would get no result.
    make_results(k, record, layer_ops);

    // Done last, so that while layer k is cut the set holds just the ops of layers 0 to k-1.
    for (const auto* op : layer_ops) earlier_ops_.insert(op);
  }

 private:
  // Sorts each input of each input-side op into one case: graph input, constant, converted
  // constant, converted graph input, op of this layer, or output of another layer. The last case
  // alone changes the graph; the graph-input cases just record a parameter, and the rest need
  // nothing.
  void cut_inputs(std::uint64_t k, const layer_cache_record& record, const node_address_set& layer_ops,
                  layer_input_replacements& replacements, node_address_set& converted_inputs) {
    for (const auto& name : record.input_op_names) {
      INFERIUM_TRACE(4, "input-side op ", name);
      const node_ptr& node = listed_node(names_, name, k, "input-side");
      if (node->input_count() == 0)
        INFERIUM_THROW("layer ", k, ": the input-side op \"", name, "\" has no inputs");
      trace_indent_guard indent;
      for (std::uint64_t i = 0; i < node->input_count(); ++i) {
        const node_ptr source_node = node->input_source_node(i);
        INFERIUM_CHECK(source_node != nullptr, "layer ", k, ": input ", i, " of \"", name,
                       "\" reads nothing");
        const graph::output_port source = source_node->output_port(node->input_source(i).index());
        INFERIUM_TRACE(5, "reads ", describe(*source_node));
        if (is_graph_input(source_node.get())) {
          // A graph input maps to itself, which later marks it as a parameter that needs no link
          // to an earlier step.
          replacements.emplace(source, source_node);
          continue;
        }
        if (graph::node_class_test_a(source_node.get())) continue;
        const bool conversion = ops::is_element_type_conversion_op(source_node);
        if (conversion && reads_constant(*source_node)) continue;
        // A conversion already owned by an earlier layer fails the earlier_ops_ test and falls
        // through, so it is treated like any other output of another layer.
        if ((conversion || transformations::node_class_test_t(source_node)) &&
            earlier_ops_.count(source_node.get()) == 0 && source_node->input_count() > 0 &&
            is_graph_input(source_node->input_source_node_ptr(0))) {
          // The conversion stays inside the layer; the layer's parameter is the graph input it reads.
          const node_ptr input = source_node->input_source_node(0);
          replacements[source] = input;
          converted_inputs.insert(input.get());
          INFERIUM_TRACE(5, "converted graph input ", describe(*input));
          continue;
        }
        // Tested after the conversion case on purpose: a conversion that is itself a layer op must
        // still register the graph input it reads.
        if (layer_ops.count(source_node.get()) != 0) continue;
        // An output of another layer: the layer reads a node of its own instead.
        const node_ptr replacement = make_layer_input_replacement(replacements, source);
        graph::copy_runtime_attributes_node_to_node(source_node, replacement);
        // Moves this one input only. Other readers of the source keep it, and a second read of the
        // same port in this layer gets the same replacement from the table.
        node->input_port(i).set_source(replacement->default_output_port());
      }
    }
  }

  // Turns the replacements into the step's parameter list and links each created graph input to
  // the step and result that produce its value.
  void collect_parameters(std::uint64_t k, program_step& step, const layer_input_replacements& replacements,
                          const node_address_set& converted_inputs) {
    // The table's iteration order depends on node addresses, so the pairs are sorted by source
    // name and then output index to give the parameters a repeatable order. For example, outputs 1
    // and 0 of "b" and output 0 of "a" become a:0, b:0, b:1.
    std::vector<std::pair<graph::output_port, node_ptr>> pairs(replacements.begin(), replacements.end());
    std::sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) {
      const auto& x = a.first.node()->given_name();
      const auto& y = b.first.node()->given_name();
      return x != y ? x < y : a.first.index() < b.first.index();
    });
    // Equal names are adjacent after the sort, so comparing neighbours finds any clash. Two
    // outputs of one node share a name legitimately and pass.
    for (std::size_t i = 1; i < pairs.size(); ++i) {
      if (pairs[i - 1].first.node() != pairs[i].first.node() &&
          pairs[i - 1].first.node()->given_name() == pairs[i].first.node()->given_name()) {
        INFERIUM_THROW("layer ", k, ": two different sources of the layer share the name \"",
                       pairs[i].first.node()->given_name(), "\"");
      }
    }
    trace_indent_guard indent;
    for (const auto& [source, replacement] : pairs) {
      // Constant replacements carry their value with them and need neither a parameter nor a link.
      if (!is_graph_input(replacement.get())) continue;
      // One graph input can appear under two sources, once read directly and once through a
      // conversion, yet must be listed once.
      if (std::find(step.parameters.begin(), step.parameters.end(), replacement) == step.parameters.end()) {
        step.parameters.push_back(replacement);
      }
      // For a converted input the source is the conversion, not the graph input, so the first test
      // alone would send it to the lookup below, which has no result for it.
      if (replacement.get() == source.node() || converted_inputs.count(replacement.get()) != 0) continue;
      // The replacement stands for an output of an earlier layer.
      const auto producer = results_.find(source);
      if (producer == results_.end()) {
        throw std::out_of_range(core::message_parts("layer ", k, " reads output ", source.index(), " of \"",
                                                    source.node()->given_name(),
                                                    "\", which no earlier layer gives a result"));
      }
      context_.step_links[{k, replacement}] = producer->second;
    }
  }

  void add_output_name(layer_cache_record& record, std::set<std::string>& names, const std::string& name) {
    if (!names.insert(name).second) return;
    record.output_op_names.push_back(name);
    INFERIUM_TRACE(4, "output-side op added: ", name);
  }

  // Every layer op that feeds a result is an output-side op, and so is a conversion between a layer
  // op and a result.
  void extend_output_names(layer_cache_record& record) {
    INFERIUM_TRACE(4, "output-side ops");
    trace_indent_guard indent;
    std::set<std::string> names(record.output_op_names.begin(), record.output_op_names.end());
    const std::vector<std::string> layer_names = record.layer_op_names;
    for (const auto& name : layer_names) {
      const node_ptr node = names_.at(name);
      if (feeds_result(*node)) add_output_name(record, names, name);
      for (std::uint64_t o = 0; o < node->output_count(); ++o) {
        for (const auto& target : node->output_target_inputs(o)) {
          graph::node_base* consumer = target.node();
          if (consumer->node_type_info().is_castable(ops::element_type_conversion_op::type_info()) &&
              feeds_result(*consumer)) {
            add_output_name(record, names, consumer->given_name());
          }
        }
      }
    }
  }

  // Gives a result to each output that is needed outside the layer and records it in results_,
  // where later layers look up their producers. An output counts as settled when it needs no
  // result: it has no consumers, or its value is known.
  void make_results(std::uint64_t k, layer_cache_record& record, const node_address_set& layer_ops) {
    program_step& step = record.step;
    bool all_settled = true;
    for (const auto& name : record.output_op_names) {
      INFERIUM_TRACE(4, "output-side op ", name);
      trace_indent_guard indent;
      const node_ptr& node = listed_node(names_, name, k, "output-side");
      if (node->output_count() == 0)
        INFERIUM_THROW("layer ", k, ": the output-side op \"", name, "\" has no outputs");
      const std::size_t before = step.results.size();
      std::uint64_t settled = 0;
      for (std::uint64_t o = 0; o < node->output_count(); ++o) {
        const graph::output_port output = node->output_port(o);
        const auto consumers = node->output_target_inputs(o);
        if (consumers.empty()) {
          ++settled;
          INFERIUM_TRACE(4, "unused output of ", node->given_name());
          continue;
        }
        node_ptr result;
        bool used_outside = false;
        for (const auto& target : consumers) {
          if (graph::node_class_test_c(target.node())) result = target.node()->self();
          if (layer_ops.count(target.node()) == 0) used_outside = true;
        }
        // An existing result node is reused even if other layers read the output too, so they link
        // to that same node.
        if (result != nullptr) {
          step.results.push_back(result);
          results_[output] = {k, result};
        } else if (used_outside) {
          // The same bounds test makes the reading layer use a constant instead of a graph input,
          // so it will not look for an entry in results_. Both places must keep testing the same
          // condition.
          if (output.descriptor().bounds_share_data()) {
            // Later layers read the value as a constant.
            ++settled;
            if (verbosity_level() >= 4) {
              std::ostringstream text;
              graph::output_port_print(text, output);
              INFERIUM_TRACE(4, "known value: ", text.str());
            }
          } else {
            node_ptr made = graph::make_result_node(output);
            results_[output] = {k, made};
            graph::copy_runtime_attributes_node_to_node(node, made);
            step.results.push_back(made);
          }
        }
      }
      // An output read only inside the layer is neither settled nor given a result. With two
      // outputs, one unused and one read inside, settled is 1 of 2 and the flag drops.
      if (settled != node->output_count()) all_settled = false;
      INFERIUM_TRACE(4, "layer ", k, ", ", name, ": ", step.results.size() - before, " results");
    }
    // With no results, the step may be skipped only if each output was settled; a layer whose
    // output-side list is empty also ends here and is skipped.
    if (step.results.empty()) {
      if (!all_settled) {
        INFERIUM_THROW("layer ", k, " has no results, yet an output of it is read only inside the layer");
      }
      INFERIUM_TRACE(4, "layer ", k, " has no results and is skipped");
      step.skip = true;
    }
  }

  program_build_context& context_;
  name_table names_;
  node_address_set earlier_ops_;
  result_table results_;
};

}  // namespace

void make_program_steps_from_layers(program_build_context& context) {
  INFERIUM_TRACE(3, "program steps of model ", context.model->name());
  trace_indent_guard indent;
  INFERIUM_CHECK(context.program.steps.empty(), "the program already has steps");
  layer_cutter cutter(context);
  auto& records = context.layer_cache.records;
  for (std::uint64_t k = 0; k < records.size(); ++k) cutter.cut(k, records[k]);
  context.program.steps.reserve(records.size());
  // Copied after all cuts are finished, so the program receives completed steps while each record
  // keeps its own.
  for (const auto& record : records) context.program.steps.push_back(record.step);
}

}  // namespace inferium::plugin
