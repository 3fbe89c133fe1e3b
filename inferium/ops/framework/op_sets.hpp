#pragma once
// The sixteen operation sets: each built once, on its getter's first call, from the rows of the
// operation table that belong to it; and the map from set name to getter.

#include <cstddef>
#include <functional>
#include <map>
#include <string>

#include "inferium/core/export.hpp"
#include "inferium/ops/framework/op_set.hpp"

namespace inferium::ops {

// The getter of set K (1 to 16). The first call builds the set; concurrent first callers wait
// for that build, and a build that throws is run again by the next call.
template <std::size_t K>
INFERIUM_API const op_set& op_set_getter();

using op_set_getter_function = std::function<const op_set&()>;

// Set name -> getter, for all sixteen sets, in byte-wise order of the names.
INFERIUM_API const std::map<std::string, op_set_getter_function>& op_set_getters();

// Set K through its getter; a check failure outside 1 to 16.
INFERIUM_API const op_set& op_set_by_number(std::size_t number);

// Registers in `set` every built class of the table that set K holds.
INFERIUM_API void build_op_set(std::size_t number, op_set& set);

extern template const op_set& op_set_getter<1>();
extern template const op_set& op_set_getter<2>();
extern template const op_set& op_set_getter<3>();
extern template const op_set& op_set_getter<4>();
extern template const op_set& op_set_getter<5>();
extern template const op_set& op_set_getter<6>();
extern template const op_set& op_set_getter<7>();
extern template const op_set& op_set_getter<8>();
extern template const op_set& op_set_getter<9>();
extern template const op_set& op_set_getter<10>();
extern template const op_set& op_set_getter<11>();
extern template const op_set& op_set_getter<12>();
extern template const op_set& op_set_getter<13>();
extern template const op_set& op_set_getter<14>();
extern template const op_set& op_set_getter<15>();
extern template const op_set& op_set_getter<16>();

}  // namespace inferium::ops
