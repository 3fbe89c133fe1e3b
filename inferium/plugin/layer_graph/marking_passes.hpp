#pragma once
// Marking pattern passes: pattern steps that never change the model; for every match they write a
// rule's value into the layers of chosen matched nodes (a label or the layer name). One label pass
// (a root-mean-square normalisation) and eight naming passes (weights widened from narrow integer
// types, a matrix multiply that feeds a model output, two normalisation chains).

#include <memory>
#include <string>

#include "inferium/plugin/layer_graph/grouping_context.hpp"
#include "inferium/transformations/pattern/rewrite_sweep.hpp"

namespace inferium::transformations {

// The layer that the node-to-layer map holds for a matched node; std::out_of_range naming the node
// when the map has none.
layer_ptr marked_node_layer(node_layer_map& layers, const graph::node_ptr& node);
// Names the layer of the node that `pattern` matched, when it matched one that has a layer.
void tag_optional_node(node_layer_map& layers, const match_context& match, const std::string& value,
                       const graph::node_ptr& pattern);

class marking_pattern_pass : public pattern_rewrite_step {
 protected:
  // The node-to-layer map of the context, kept alive by the pass.
  static std::shared_ptr<node_layer_map> layers_of(const std::shared_ptr<grouping_context>& context);
};

#define INFERIUM_MARKING_PASS(class_name)                                                   \
  class class_name final : public marking_pattern_pass {                                    \
   public:                                                                                  \
    INFERIUM_STEP_RECORD(#class_name)                                                       \
    class_name(const std::shared_ptr<grouping_context>& context, const std::string& value); \
  }

INFERIUM_MARKING_PASS(norm_label_pass);
INFERIUM_MARKING_PASS(grouped_asymmetric_weight_naming_pass);
INFERIUM_MARKING_PASS(asymmetric_weight_naming_pass);
INFERIUM_MARKING_PASS(grouped_symmetric_weight_naming_pass);
INFERIUM_MARKING_PASS(symmetric_weight_naming_pass);
INFERIUM_MARKING_PASS(windowed_weight_naming_pass);
INFERIUM_MARKING_PASS(output_matmul_naming_pass);
INFERIUM_MARKING_PASS(scaled_norm_naming_pass);
INFERIUM_MARKING_PASS(divided_norm_naming_pass);

#undef INFERIUM_MARKING_PASS

// Match-context names of the passes.
inline constexpr const char* norm_label_pass_name = "norm_label_pass";
inline constexpr const char* grouped_asymmetric_weight_pass_name = "grp_asym_weight";
inline constexpr const char* asymmetric_weight_pass_name = "asym_weight";
inline constexpr const char* grouped_symmetric_weight_pass_name = "grp_sym_weight";
inline constexpr const char* symmetric_weight_pass_name = "sym_weight";
inline constexpr const char* windowed_weight_pass_name = "windowed_weight";
inline constexpr const char* output_matmul_pass_name = "output_matmuls";
inline constexpr const char* scaled_norm_pass_name = "scaled_nrm";
inline constexpr const char* divided_norm_pass_name = "divided_nrm";

}  // namespace inferium::transformations
