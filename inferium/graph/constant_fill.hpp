#pragma once
// Constants built from lists of host values: the value-count rule, the scalar fill that checks one
// value against the target type's range, the element-wise write without range checks, and the
// small message writers that sit with them.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "inferium/core/dimension.hpp"
#include "inferium/core/element_type.hpp"
#include "inferium/core/export.hpp"
#include "inferium/core/partial_shape.hpp"
#include "inferium/graph/constant_node.hpp"

namespace inferium::graph {

// Source value types of the fill and write routines: std::int32_t, float, std::int64_t,
// std::uint64_t and double.

// Checks the value against the constant's element type and writes it to every element.
template <typename T>
INFERIUM_API void constant_fill_with_scalar(constant_node& constant, T value);
// One value per element, each converted to the element type without a range check.
template <typename T>
INFERIUM_API void constant_fill_from_values(constant_node& constant, const std::vector<T>& values);

// A constant filled by the value-count rule, owned by a shared pointer (std::int32_t,
// std::int64_t or std::uint64_t values).
template <typename T>
std::shared_ptr<constant_node> make_constant_node_from_values(core::element_type type,
                                                              const core::static_shape& shape,
                                                              const std::vector<T>& values) {
  return std::make_shared<constant_node>(type, shape, values);
}
template <typename T>
std::shared_ptr<constant_node> make_constant_node_from_values(core::element_type type,
                                                              const core::static_shape& shape,
                                                              std::initializer_list<T> values) {
  return std::make_shared<constant_node>(type, shape, std::vector<T>(values));
}

// Message writers: each writes its pieces in the order of its arguments.
INFERIUM_API std::ostream& stream_value_count_message(std::ostream& out, const char* text_a,
                                                      const core::static_shape& shape, const char* text_b,
                                                      std::uint64_t value_count, const char* text_c,
                                                      const char* chosen, std::uint64_t element_count,
                                                      const char* text_d);
INFERIUM_API std::ostream& stream_text_element_types(std::ostream& out, const char* text_a,
                                                     core::element_type a, const char* text_b,
                                                     core::element_type b);
INFERIUM_API std::ostream& stream_text_dimension(std::ostream& out, const char* text,
                                                 const core::dimension& d);
INFERIUM_API std::ostream& stream_text_string_text_string_text(std::ostream& out, const char* text_a,
                                                               const std::string& a, const char* text_b,
                                                               const std::string& b, const char* text_c);
INFERIUM_API std::ostream& stream_text_number_text_number_text_shape_text_string(
    std::ostream& out, const char* text_a, std::int64_t a, const char* text_b, std::int64_t b,
    const char* text_c, const core::partial_shape& shape, const char* text_d, const std::string& s);
// "" for an empty list, otherwise the values between an opening and a closing text.
INFERIUM_API std::string float_list_to_text(const std::vector<float>& values);

}  // namespace inferium::graph
