#pragma once
// The entry point of half-precision constant compression and the steps around it. Before anything
// is compressed, two detector steps look for weights that the model already holds in a
// low-precision form (a conversion of a 4-bit, 8-bit or 8-bit float constant feeding the
// dequantising multiply, or a quantizing operation); when they find any, the model is left as it is.

#include <functional>
#include <memory>
#include <string>

#include "inferium/core/element_type.hpp"
#include "inferium/core/type_info.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/transformations/pattern/rewrite_sweep.hpp"

namespace inferium::transformations {

// Names of the detectors' match contexts.
inline constexpr const char* compressed_weights_match_name = "compressed_weight_match";
inline constexpr const char* op_kind_pair_match_name = "low_precision_op_kind_detection";

// The weight types that mean the model is compressed already: i4, u4, i8, u8, nf4 and the two
// 8-bit floats.
inline constexpr core::element_type low_precision_weight_types[] = {
    core::element_type_i4,  core::element_type_u4,     core::element_type_i8,    core::element_type_u8,
    core::element_type_nf4, core::element_type_f8e4m3, core::element_type_f8e5m2};

// Matches multiply(W', K) and multiply(subtract(W', Z'), K), where W' is a conversion of a
// low-precision constant, Z' an optional conversion of a constant and K a constant. A match reports
// a change and leaves the graph alone.
class compressed_weights_detector_step final : public pattern_rewrite_step {
 public:
  INFERIUM_STEP_RECORD("compressed_weights_detector_step")
  compressed_weights_detector_step();
};

// Matches any range quantization or 8-bit float emulation node, whatever its inputs; reports a
// change, changes nothing.
class op_kind_pair_detector_step final : public pattern_rewrite_step {
 public:
  INFERIUM_STEP_RECORD("op_kind_pair_detector_step")
  op_kind_pair_detector_step();
};

// Puts the excluded mark on every float constant its test selects, before compression runs. The
// test is fixed: a constant that some conversion to a non-real type reads holds exact numbers
// (sizes, indices), not weights, and half precision would change them. Reports no change.
class pre_compression_step final : public model_step {
 public:
  INFERIUM_STEP_RECORD("pre_compression_step")
  pre_compression_step();
  bool run_on_model(const std::shared_ptr<graph::model>& m) override;

 private:
  std::function<bool(const graph::constant_node&)> keeps_own_precision_;
};

// True when the detectors find weights already in a low-precision form.
bool detect_compressed_weights(const std::shared_ptr<graph::model>& m);

// Compresses the model's float constants to half precision, unless the detectors find compressed
// weights. With `keep` the constants keep their data and carry the deferred-compression mark.
void compress_constants_to_half(const std::shared_ptr<graph::model>& m, bool keep);

// Removes one runtime attribute, keyed by the text of its class record, from every node of a
// model and of the bodies of its nodes. Reports no change even when it removed entries.
class attribute_clearing_step final : public model_step {
 public:
  INFERIUM_STEP_RECORD("attribute_clearing_step")
  explicit attribute_clearing_step(const core::type_info_record& cleared_attribute)
      : key_(cleared_attribute.to_text()) {}
  bool run_on_model(const std::shared_ptr<graph::model>& m) override;

  const std::string& cleared_key() const { return key_; }

 private:
  std::string key_;
};

}  // namespace inferium::transformations
