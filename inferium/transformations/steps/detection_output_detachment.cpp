/*
 * Looks behind the model's results for a detection-output node and collects one replacement result
 * per input of that node. Old results are only noted during the walk; they are taken out and the
 * new ones added once it has finished, so the result list is not edited while it is being read.
 */
#include "inferium/transformations/steps/detection_output_detachment.hpp"

#include <vector>

#include "inferium/graph/result_node.hpp"
#include "inferium/ops/conversion/conversion_op.hpp"
#include "inferium/ops/framework/op_sets.hpp"

namespace inferium::transformations {

namespace {

// Whether the node is of a detection-output class: a class registered under the detection type
// name in some operation set (both versions), or one derived from such a class.
bool is_detection_output(const graph::node_base& node) {
  for (std::size_t set = 1; set <= 16; ++set) {
    // A set that does not hold the name gives a null record and is passed over.
    const core::type_info_record* record =
        ops::op_set_by_number(set).find_by_name(detection_output_type_name);
    if (record != nullptr && core::type_info_record_is_castable(node.node_type_info(), *record)) return true;
  }
  return false;
}

}  // namespace

bool detach_detection_outputs(const std::shared_ptr<graph::model>& model) {
  graph::result_list new_outputs;
  std::vector<const graph::node_base*> removed;
  for (const auto& result : model->results()) {
    if (result->input_count() == 0) continue;
    graph::node_ptr source = result->input_source_node(0);
    if (source != nullptr &&
        core::type_info_record_is_castable(source->node_type_info(),
                                           ops::element_type_conversion_op::type_info()) &&
        source->input_count() > 0) {
      // Steps over one conversion at most: behind two in a row the source is still a conversion,
      // and the result stays.
      source = source->input_source_node(0);
    }
    if (source == nullptr || !is_detection_output(*source)) continue;
    for (std::uint64_t i = 0; i < source->input_count(); ++i) {
      // The number of the producer's output, which is independent of i: input 2 may read output 0
      // of its producer.
      const std::uint64_t index = source->input_source(i).index();
      auto output = graph::make_result_node(source->input_source_node(i)->output_port(index));
      output->attributes() = result->attributes();
      new_outputs.push_back(output);
    }
    removed.push_back(result.get());
  }
  for (const graph::node_base* r : removed) model->remove_result(r);
  if (!new_outputs.empty()) model->add_results(new_outputs);
  // A detection node without inputs adds no result but still loses its old one, hence the second
  // test.
  return !new_outputs.empty() || !removed.empty();
}

}  // namespace inferium::transformations
