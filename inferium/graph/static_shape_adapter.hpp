#pragma once
// Attribute adapter over a static shape (not owning): visitors read and write it as a list of
// signed 64-bit integers. The constant's shape is visited through it.

#include <cstdint>
#include <vector>

#include "inferium/core/attribute_visitor.hpp"
#include "inferium/core/export.hpp"
#include "inferium/core/partial_shape.hpp"

namespace inferium::graph {

class INFERIUM_API shape_attribute_adapter final : public core::int64_list_attribute_adapter {
 public:
  explicit shape_attribute_adapter(core::static_shape& shape) : shape_(&shape) {}

  // The lengths as signed values, converted once until the shape is set again.
  const std::vector<std::int64_t>& get() override;
  // Each value becomes an unsigned length.
  void set(const std::vector<std::int64_t>& values) override;
  // A list of signed 64-bit integers goes through `set`; a static shape is copied as it is; an
  // empty value is a check failure and any other value a general error naming both types.
  void set_from_any(const core::any_value& value) override;
  const core::type_info_record& get_type_info() const override;

 private:
  core::static_shape* shape_;
  std::vector<std::int64_t> cached_;
  bool cache_valid_ = false;
};

}  // namespace inferium::graph
