#pragma once
// Base of the operations over one or two inputs that carry an int32 variant flag fixed by their
// class. Validation merges the input element types, which must be dynamic, real or 8-bit unsigned;
// output 0 takes the merged type and input 0's partial shape.

#include <cstdint>

#include "inferium/core/export.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/ops/framework/op_base.hpp"
#include "inferium/graph/op_type_info.hpp"

namespace inferium::ops {

class INFERIUM_API variant_flag_op_base : public op_base {
 public:
  static const core::type_info_record& type_info();

  std::int32_t variant_flag() const { return variant_flag_; }
  void validate_node() override;

 protected:
  // The operation-set form: no inputs, flag 0, not validated.
  variant_flag_op_base() = default;
  // Connects the inputs and stores the flag; the derived constructor validates.
  variant_flag_op_base(const graph::output_port& input, std::int32_t flag);
  variant_flag_op_base(const graph::output_port& first, const graph::output_port& second, std::int32_t flag);

 private:
  std::int32_t variant_flag_ = 0;
};

// Version text of the operation classes built on this base.
inline constexpr const char* variant_flag_op_version = graph::graph_class_version;

}  // namespace inferium::ops
