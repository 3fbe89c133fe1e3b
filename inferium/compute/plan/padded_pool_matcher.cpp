#include "inferium/compute/plan/fusion_group.hpp"
#include "inferium/compute/plan/node_queries.hpp"
#include "inferium/ops/framework/windowed_op_bases.hpp"
#include "inferium/ops/padding/padding_op_base.hpp"

namespace inferium::compute {

// An average pooling of a value padded by zeros, the pad's only reader: one step of the pooling
// over the data the pad reads, the zeros taken as padding it counts (kernel.hpp).
fusion_group match_padded_pool(const graph::node_base& pool, const taken_map& taken) {
  fusion_group group;
  if (!is_a<ops::windowed_op_base_a>(&pool) || taken.count(&pool) != 0 || pool.input_count() == 0)
    return group;
  const graph::node_base* pad = pool.input_source_node_ptr(0);
  if (!is_a<ops::padding_op_base>(pad) || taken.count(pad) != 0 || only_reader(*pad) != &pool) return group;
  if (pad->input_count() > 3 && scalar_input(*pad, 3) != 0.0) return group;
  try {
    group.kernel = make_padded_average_pool_kernel(*pad, pool);
  } catch (const std::exception&) {
    group.kernel = nullptr;
  }
  if (group.kernel == nullptr) return group;
  group.head = pad;
  group.last = &pool;
  group.inner = {&pool};
  return group;
}

}  // namespace inferium::compute
