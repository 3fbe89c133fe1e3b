#pragma once
// The host kernel of the row-bag operations: each output row combines the table rows its bag
// lists (summed, each times its weight when there are weights, or averaged). An empty bag takes
// the default row when there is one, zeros otherwise. The plan is built and bounds-checked by the
// operation; the kernel only reads rows it lists.

#include <cstdint>
#include <vector>

#include "inferium/core/tensor.hpp"

namespace inferium::ops {

struct row_bag_entry {
  std::int64_t row = 0;
  std::int64_t weight = -1;  // position in the weights, -1 without weights
};

struct row_bag_plan {
  std::int64_t row_size = 1;  // elements per table row
  std::vector<std::vector<row_bag_entry>> bags;
  std::int64_t default_row = -1;  // -1: empty bags are zeros
  bool mean = false;
};

// The values of an i32 or i64 tensor as 64-bit integers; any other type is a check failure.
std::vector<std::int64_t> index_values_of(const core::tensor_handle& tensor, const char* what);

// Checks every listed row, weight position and the default row against the table and weights,
// sets the output shape to [bags] followed by the table's dimensions from 1 on, and runs the
// kernel for f32, f64, i32 and i64 tables (false for any other type, with nothing written). An
// index outside the table is a check failure naming the index.
bool row_bag_evaluate(row_bag_plan& plan, const core::tensor_handle& table,
                      const core::tensor_handle* weights, core::tensor_handle& output);

// Floats accumulate in double precision; integers wrap; the mean of integers truncates.
// Instantiated for float, double, std::int32_t and std::int64_t.
template <typename T>
void row_bag_kernel(const row_bag_plan& plan, const T* table, const T* weights, T* output);

}  // namespace inferium::ops
