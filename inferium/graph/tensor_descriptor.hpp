#pragma once
// Description of the value that leaves one node output: element type, partial shape, known value
// bounds and symbols, tensor names and the output's runtime attributes. The static shape is computed from
// the partial shape on request and cached under a spin flag.

#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "inferium/core/any_value.hpp"
#include "inferium/core/dimension.hpp"
#include "inferium/core/element_type.hpp"
#include "inferium/core/export.hpp"
#include "inferium/core/partial_shape.hpp"
#include "inferium/core/tensor.hpp"
#include "inferium/graph/spin_flag.hpp"

namespace inferium::graph {

class node_base;

using tensor_name_set = std::unordered_set<std::string>;

class INFERIUM_API tensor_descriptor {
 public:
  // The owner node is accepted for the callers' convenience and not stored.
  tensor_descriptor(core::element_type type, const core::partial_shape& shape,
                    const node_base* owner = nullptr);
  tensor_descriptor(core::element_type type, const core::partial_shape& shape, const node_base* owner,
                    const tensor_name_set& names);
  // The representative name points into the own name set: copies go through `assign`.
  tensor_descriptor(const tensor_descriptor&) = delete;
  tensor_descriptor& operator=(const tensor_descriptor&) = delete;

  core::element_type element_type() const { return element_type_; }
  const core::partial_shape& partial_shape() const { return partial_shape_; }
  // Lengths of the partial shape, cached until the shape changes; a shape that is not static is
  // the general error of the length conversion.
  const core::static_shape& static_shape();
  void set_type_and_shape(core::element_type type, const core::partial_shape& shape);

  // Known bounds of the value; empty handles when unknown. Setting one checks that the tensor is
  // set, that its shape is the static partial shape and that its element type is the output's.
  const core::tensor_handle& lower_value() const { return lower_value_; }
  const core::tensor_handle& upper_value() const { return upper_value_; }
  void set_value_tensor_1(const core::tensor_handle& tensor);
  void set_value_tensor_2(const core::tensor_handle& tensor);
  // True when both bounds are set and share one data block: the value is known exactly.
  bool bounds_share_data() const;

  const std::vector<core::symbol_ref>& value_symbols() const { return value_symbols_; }
  // An empty list empties the symbols; otherwise one symbol per element of a static shape.
  void set_value_symbols(const std::vector<core::symbol_ref>& symbols);
  // Forgets the known values unless the output carries the value-preserving marker.
  void invalidate_values();

  // Bytes of a dense value of the static shape; sub-byte types are packed.
  std::uint64_t byte_size();

  const tensor_name_set& names() const { return names_; }
  // The smallest name in byte order; no names is a general error.
  const std::string& any_name() const;
  void set_names(const tensor_name_set& names);
  void add_names(const tensor_name_set& names);

  // Copies shape, names, element type, value symbols and runtime attributes of `other`.
  void assign(const tensor_descriptor& other);

  core::property_map& attributes() { return attributes_; }
  const core::property_map& attributes() const { return attributes_; }

  // Whether the next static-shape request recomputes the cache.
  bool shape_dirty() const { return shape_dirty_; }

 private:
  core::element_type element_type_;
  core::partial_shape partial_shape_;
  core::tensor_handle lower_value_;
  core::tensor_handle upper_value_;
  std::vector<core::symbol_ref> value_symbols_;
  tensor_name_set names_;
  const std::string* representative_ = nullptr;
  core::property_map attributes_;
  mutable spin_flag shape_flag_{0};
  bool shape_dirty_ = true;
  core::static_shape cached_shape_;
};

}  // namespace inferium::graph
