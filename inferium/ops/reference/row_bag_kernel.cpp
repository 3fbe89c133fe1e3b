#include "inferium/ops/reference/row_bag_kernel.hpp"

#include <algorithm>
#include <type_traits>

#include "inferium/core/element_type_dispatch.hpp"
#include "inferium/core/errors.hpp"
#include "inferium/ops/reference/wrapping_accumulator.hpp"

namespace inferium::ops {

std::vector<std::int64_t> index_values_of(const core::tensor_handle& tensor, const char* what) {
  const core::element_type type = core::tensor_handle_element_type(tensor);
  const std::uint64_t n = core::tensor_handle_element_count(tensor);
  std::vector<std::int64_t> values(n);
  if (type == core::element_type_i32) {
    const auto* data = core::tensor_handle_data_as<const std::int32_t>(tensor, type);
    for (std::uint64_t i = 0; i < n; ++i) values[i] = data[i];
  } else if (type == core::element_type_i64) {
    const auto* data = core::tensor_handle_data_as<const std::int64_t>(tensor, type);
    for (std::uint64_t i = 0; i < n; ++i) values[i] = data[i];
  } else {
    INFERIUM_THROW("the ", what, " must be i32 or i64, not ", type);
  }
  return values;
}

namespace {

using accumulation::accumulator_t;
using accumulation::narrow;
using accumulation::widen;

}  // namespace

template <typename T>
void row_bag_kernel(const row_bag_plan& plan, const T* table, const T* weights, T* output) {
  const std::int64_t width = plan.row_size;
  std::vector<accumulator_t<T>> sum(static_cast<std::size_t>(width));
  for (std::size_t b = 0; b < plan.bags.size(); ++b) {
    T* out = output + static_cast<std::int64_t>(b) * width;
    const std::vector<row_bag_entry>& bag = plan.bags[b];
    if (bag.empty()) {
      for (std::int64_t j = 0; j < width; ++j)
        out[j] = plan.default_row >= 0 ? table[plan.default_row * width + j] : T{};
      continue;
    }
    std::fill(sum.begin(), sum.end(), accumulator_t<T>{});
    for (const row_bag_entry& e : bag) {
      const T* row = table + e.row * width;
      const accumulator_t<T> w = e.weight >= 0 ? widen(weights[e.weight]) : accumulator_t<T>{1};
      for (std::int64_t j = 0; j < width; ++j) sum[j] += widen(row[j]) * w;
    }
    for (std::int64_t j = 0; j < width; ++j) {
      if (!plan.mean) {
        out[j] = narrow<T>(sum[j]);
      } else if constexpr (std::is_floating_point_v<T>) {
        out[j] = static_cast<T>(sum[j] / static_cast<double>(bag.size()));
      } else {
        out[j] = static_cast<T>(static_cast<std::int64_t>(sum[j]) / static_cast<std::int64_t>(bag.size()));
      }
    }
  }
}

bool row_bag_evaluate(row_bag_plan& plan, const core::tensor_handle& table,
                      const core::tensor_handle* weights, core::tensor_handle& output) {
  const core::static_shape& shape = core::tensor_handle_shape(table);
  INFERIUM_CHECK(!shape.empty(), "the table of row bags must have rank 1 or more");
  const auto rows = static_cast<std::int64_t>(shape[0]);
  std::int64_t width = 1;
  for (std::size_t i = 1; i < shape.size(); ++i) width *= static_cast<std::int64_t>(shape[i]);
  plan.row_size = width;
  const core::element_type type = core::tensor_handle_element_type(table);
  std::int64_t weight_count = 0;
  if (weights != nullptr) {
    INFERIUM_CHECK(core::tensor_handle_element_type(*weights) == type, "weights of type ",
                   core::tensor_handle_element_type(*weights), " do not match a table of type ", type);
    weight_count = static_cast<std::int64_t>(core::tensor_handle_element_count(*weights));
  }
  for (const std::vector<row_bag_entry>& bag : plan.bags) {
    for (const row_bag_entry& e : bag) {
      INFERIUM_CHECK(e.row >= 0 && e.row < rows, "the index ", e.row, " is outside the table of ", rows,
                     " rows");
      INFERIUM_CHECK(e.weight < weight_count && (weights == nullptr ? e.weight == -1 : e.weight >= 0),
                     "the weight position ", e.weight, " is outside the ", weight_count, " weights");
    }
  }
  INFERIUM_CHECK(plan.default_row >= -1 && plan.default_row < rows, "the default index ", plan.default_row,
                 " is outside the table of ", rows, " rows");
  core::static_shape out_shape = shape;
  out_shape[0] = plan.bags.size();
  using types = core::element_code_list<core::element_code::f32, core::element_code::f64,
                                        core::element_code::i32, core::element_code::i64>;
  return core::dispatch_element_type<types>(type, [&]<core::element_code C>() {
    using T = core::element_type_t<C>;
    core::tensor_handle_set_shape(output, out_shape);
    row_bag_kernel<T>(plan, core::tensor_handle_data_as<const T>(table, type),
                      weights == nullptr ? nullptr : core::tensor_handle_data_as<const T>(*weights, type),
                      core::tensor_handle_data_as<T>(output, type));
  });
}

template void row_bag_kernel<float>(const row_bag_plan&, const float*, const float*, float*);
template void row_bag_kernel<double>(const row_bag_plan&, const double*, const double*, double*);
template void row_bag_kernel<std::int32_t>(const row_bag_plan&, const std::int32_t*, const std::int32_t*,
                                           std::int32_t*);
template void row_bag_kernel<std::int64_t>(const row_bag_plan&, const std::int64_t*, const std::int64_t*,
                                           std::int64_t*);

}  // namespace inferium::ops
