#pragma once
// Attribute adapter over a partial shape (not owning): visitors read the shape and may store a new
// one, rank, static-ness state and every dimension with its symbol.

#include "inferium/core/partial_shape.hpp"
#include "inferium/core/attribute_visitor.hpp"

namespace inferium::graph {

class partial_shape_adapter final : public core::typed_attribute_adapter<core::partial_shape> {
 public:
  explicit partial_shape_adapter(core::partial_shape& shape) : shape_(&shape) {}

  const core::partial_shape& get() override { return *shape_; }
  void set(const core::partial_shape& shape) override { *shape_ = shape; }
  const core::type_info_record& get_type_info() const override;

 private:
  core::partial_shape* shape_;
};

}  // namespace inferium::graph
