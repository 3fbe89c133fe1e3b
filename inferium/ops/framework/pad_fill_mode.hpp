#pragma once
// How the pad operation fills the elements outside its input; its names are the enumeration
// table enum_names_s21 of the core.

#include <cstdint>

namespace inferium::ops {

enum class pad_fill_mode : std::int32_t { constant = 0, edge = 1, reflect = 2, symmetric = 3 };

}  // namespace inferium::ops
