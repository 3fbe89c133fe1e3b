// Multinomial sampling: for every row of class probabilities (or log-probabilities), a number of
// class indices drawn with or without replacement. The uniform values come from the
// counter-based generator keyed by the node's two seeds (the same words the uniform random fill
// draws under its counter-based convention), one value per sample in row order; a value u picks
// the first class whose cumulative probability exceeds u times the row's total. Without
// replacement a drawn class leaves the row before the next draw.

#include <cmath>
#include <cstring>
#include <vector>

#include "inferium/compute/kernel.hpp"
#include "inferium/compute/kernels/seq/seq_support.hpp"
#include "inferium/compute/kernels/kernel_lists.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/ops/random/multinomial_op.hpp"
#include "inferium/ops/reference/random_uniform.hpp"

namespace inferium::compute::seq {
namespace {

// A float in [0, 1) from the low 23 bits of a word: the mantissa of a float in [1, 2), minus 1.
float unit_float(std::uint32_t word) {
  const std::uint32_t bits = (word & 0x7FFFFFu) | 0x3F800000u;
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f - 1.0f;
}

class multinomial_kernel final : public kernel {
 public:
  multinomial_kernel(bool with_replacement, bool log_probs, std::uint64_t global_seed, std::uint64_t op_seed)
      : with_replacement_(with_replacement),
        log_probs_(log_probs),
        global_seed_(global_seed),
        op_seed_(op_seed) {}

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context&) const override {
    const core::static_shape& shape = core::tensor_handle_shape(inputs[0]);
    INFERIUM_CHECK(shape.size() == 2, "multinomial sampling takes probabilities of rank 2");
    const std::int64_t rows = shape[0], classes = shape[1];
    const std::vector<std::int64_t> count = read_indices(inputs[1]);
    INFERIUM_CHECK(count.size() == 1 && count[0] >= 0, "the sample count is one value of at least 0");
    const std::int64_t samples = count[0];
    INFERIUM_CHECK(with_replacement_ || samples <= classes, "drawing ", samples, " samples of ", classes,
                   " classes without replacement");
    std::vector<float> probs = read_floats(inputs[0]);
    if (log_probs_) {
      for (float& p : probs) p = std::exp(p);
    }
    // Uniform values, four per block of the generator.
    ops::philox_generator generator(global_seed_, op_seed_, ops::random_state{});
    std::vector<float> uniform(rows * samples);
    for (std::size_t i = 0; i < uniform.size(); i += 4) {
      const auto words = generator.generate_block();
      for (std::size_t k = 0; k < 4 && i + k < uniform.size(); ++k) uniform[i + k] = unit_float(words[k]);
    }
    std::vector<std::int64_t> drawn(rows * samples);
    std::vector<double> weights(classes), cumulative(classes);
    for (std::int64_t r = 0; r < rows; ++r) {
      for (std::int64_t c = 0; c < classes; ++c) {
        const float p = probs[r * classes + c];
        INFERIUM_CHECK(p >= 0.0f && std::isfinite(p), "a class probability of ", p);
        weights[c] = p;
      }
      for (std::int64_t s = 0; s < samples; ++s) {
        double total = 0.0;
        std::int64_t last = -1;
        for (std::int64_t c = 0; c < classes; ++c) {
          total += weights[c];
          cumulative[c] = total;
          if (weights[c] > 0.0) last = c;
        }
        INFERIUM_CHECK(last >= 0, "row ", r, " has no class of a probability above 0 left");
        const double target = static_cast<double>(uniform[r * samples + s]) * total;
        std::int64_t pick = last;
        for (std::int64_t c = 0; c < classes; ++c) {
          if (cumulative[c] > target && weights[c] > 0.0) {
            pick = c;
            break;
          }
        }
        drawn[r * samples + s] = pick;
        if (!with_replacement_) weights[pick] = 0.0;
      }
    }
    write_indices(
        output_shaped(outputs, 0, {static_cast<std::uint64_t>(rows), static_cast<std::uint64_t>(samples)}),
        drawn);
  }

 private:
  bool with_replacement_, log_probs_;
  std::uint64_t global_seed_, op_seed_;
};

kernel_ptr make_multinomial(const graph::node_base& node) {
  const auto* op = dynamic_cast<const ops::multinomial_op*>(&node);
  if (op == nullptr || !is_float_type(node.input_element_type(0)) ||
      !is_index_type(node.input_element_type(1)) || !is_index_type(op->sampled_index_type()))
    return nullptr;
  return std::make_unique<multinomial_kernel>(op->sampling_flag_a(), op->sampling_flag_b(), op->seed_a(),
                                              op->seed_b());
}

}  // namespace

void add_random_kernels(kernel_table& table) { table.add("multinomial", "opset13", make_multinomial); }

}  // namespace inferium::compute::seq
