#pragma once
// Small operations that operations, rewrite steps and graph code share: class tests and casts for
// constants and the shape-reading operation, constant data as signed 64-bit values, tensors
// holding an element type's largest or smallest value, axis normalisation and checks, and the
// stream writers that build error messages.

#include <cstdint>
#include <memory>
#include <ostream>
#include <set>
#include <vector>

#include "inferium/core/dimension.hpp"
#include "inferium/core/element_type.hpp"
#include "inferium/core/partial_shape.hpp"
#include "inferium/core/tensor.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/node_base.hpp"

namespace inferium::graph {

// Class tests through the type-information records (derived classes count).
std::shared_ptr<constant_node> cast_to_constant(const node_ptr& node);
bool is_constant_node(const node_ptr& node);
bool is_shape_of_op(const node_ptr& node);
const core::type_info_record& shape_of_op_type_info();

// The constant behind a port: the port's node when it is a constant, else a new constant of the
// port's value when its bounds are known and equal, else empty.
std::shared_ptr<constant_node> constant_from_source(const const_output_port& port);
// True when both nodes are constants whose values read as the same texts.
bool constants_equal_as_text(const node_ptr& a, const node_ptr& b);

// `count` elements of `data` as signed 64-bit values: 16-bit floats truncate (NaN, infinities and
// values out of range give the smallest value), 32- and 64-bit floats saturate (NaN gives the
// largest value), integers are extended, 4-bit types are read nibble by nibble (low nibble
// first, i4 sign-extended). A null pointer is a check failure; other types a general error.
std::vector<std::int64_t> values_as_int64(core::element_type type, const void* data, std::uint64_t count);
std::vector<std::int64_t> tensor_values_as_int64(const core::tensor_handle& tensor);

// One-element tensors holding the type's largest / smallest value; an empty handle for the
// types without one.
core::tensor_handle element_type_max_value_tensor(core::element_type type);
core::tensor_handle element_type_min_value_tensor(core::element_type type);

// Axes and indices.
inline std::int64_t normalize_axis_value(std::int64_t a, std::int64_t n) { return a < 0 ? a + n : a; }
inline std::uint64_t normalize_index_checked(std::int64_t index, std::uint64_t size) {
  return core::normalize_index_checked(index, size);
}
bool axis_in_range(std::int64_t axis, std::int64_t rank);
// Check failure naming the node (when given) for an axis outside [-rank, rank - 1]; axis 0 is
// accepted for every rank. A dynamic rank is the general error of the length conversion.
void check_axis_in_range(std::int64_t axis, const core::dimension& rank, const node_base* node);
void check_axes_in_range(const std::vector<std::int64_t>& axes, const core::dimension& rank,
                         const node_base* node);
std::int64_t normalize_axis_checked(std::int64_t axis, const core::dimension& rank, const node_base* node);
void normalize_axes_checked(std::vector<std::int64_t>& axes, const core::dimension& rank,
                            const node_base* node);
std::vector<std::int64_t> normalize_axes_from_tensor(const core::tensor_handle& tensor,
                                                     const core::dimension& rank, const node_base* node);
std::set<std::uint64_t> normalized_axis_set_from_tensor(const core::tensor_handle& tensor,
                                                        const core::dimension& rank, const node_base* node);
bool axes_unique_and_below(const std::vector<std::int64_t>& values, std::int64_t n);
bool values_unique(const std::vector<std::int64_t>& values);
std::int64_t clamp_value(std::int64_t v, std::int64_t low, std::int64_t high);
void append_descending_indices(std::vector<std::int64_t>& values, std::int64_t count);
bool shape_has_compatible_dimension(const core::dimension& d, const std::vector<core::dimension>& dims);

std::vector<core::partial_shape> node_input_partial_shapes(const node_base& node);

// Message writers: each writes its arguments in order and returns the stream.
std::ostream& stream_text_element_type_pair_text(std::ostream& out, const char* a, core::element_type t1,
                                                 const char* b, core::element_type t2, const char* c);
std::ostream& stream_text_element_type_pair(std::ostream& out, const char* a, core::element_type t1,
                                            const char* b, core::element_type t2);
std::ostream& stream_element_type_pair_text(std::ostream& out, core::element_type t1, const char* a,
                                            core::element_type t2, const char* b);
std::ostream& stream_text_uint_list_text_shape(std::ostream& out, const char* a,
                                               const std::vector<std::uint64_t>& list, const char* b,
                                               const core::static_shape& shape);
std::ostream& stream_text_shape(std::ostream& out, const char* a, const core::static_shape& shape);
std::ostream& stream_text_shape_text(std::ostream& out, const char* a, const core::static_shape& shape,
                                     const char* b);
std::ostream& stream_text_shape_text_number_text(std::ostream& out, const char* a,
                                                 const core::static_shape& shape, const char* b,
                                                 std::uint64_t number, const char* c);

}  // namespace inferium::graph
