#pragma once
// A step that oneDNN's primitive runs, and a kernel of the project's for the same work in crowded
// runs (host::loops_on_pool): the primitive's OpenMP team waits at the end of each step for every
// thread, one the scheduler holds back behind another process too, where the pool's threads take
// parts as they come free. Both kernels take the same layouts, which the plan sets on both. On
// eight threads with a spinning process on each core, MobileNet v2 took 10.0-10.5 ms a run against
// 19.6-19.9 with its 1x1 convolutions over images of 28x28 and more on the primitive there too,
// and EfficientNet-B0 17.3-18.8 against 32.1-33.1 (the project's kernel runs them 5-50 % slower in
// a quiet run).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "inferium/compute/kernel.hpp"
#include "inferium/host/executor/parallel_parts.hpp"

namespace inferium::compute {

// Forwards its runs to a kernel that outlives it: the fallback of a crowd switch's crowded kernel,
// which is the switch's quiet kernel.
class forwarding_kernel final : public kernel {
 public:
  explicit forwarding_kernel(const kernel& to) : to_(to) {}
  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context& context) const override {
    to_.run(outputs, inputs, context);
  }

 private:
  const kernel& to_;
};

class crowd_switch_kernel final : public kernel {
 public:
  crowd_switch_kernel(kernel_ptr quiet, kernel_ptr crowded)
      : quiet_(std::move(quiet)), crowded_(std::move(crowded)) {}

  // Whether the two kernels name the same layouts for the tensors both may take in a native
  // layout (the data, the output and an added tensor last of `inputs`), of the same bytes (0 or
  // the plain output's `plain_bytes` where they are the plain layout's), and keep the output
  // where the plain one lies alike.
  static bool agree(const kernel& a, const kernel& b, std::size_t inputs, std::uint64_t plain_bytes) {
    const auto bytes = [plain_bytes](const kernel& k) {
      const std::uint64_t native = k.native_output_bytes();
      return native == 0 ? plain_bytes : native;
    };
    if (a.native_output_layout() != b.native_output_layout() ||
        a.output_at_plain_place() != b.output_at_plain_place() || bytes(a) != bytes(b))
      return false;
    for (std::size_t i = 0; i < inputs; ++i)
      if (a.native_input_layout(i) != b.native_input_layout(i)) return false;
    return true;
  }

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context& context) const override {
    (host::loops_on_pool() ? *crowded_ : *quiet_).run(outputs, inputs, context);
  }
  std::string native_output_layout() const override { return quiet_->native_output_layout(); }
  std::string native_input_layout(std::size_t index) const override {
    return quiet_->native_input_layout(index);
  }
  void use_native_output_layout() override {
    quiet_->use_native_output_layout();
    crowded_->use_native_output_layout();
  }
  void use_native_input_layout(std::size_t index) override {
    quiet_->use_native_input_layout(index);
    crowded_->use_native_input_layout(index);
  }
  std::uint64_t native_output_bytes() const override { return quiet_->native_output_bytes(); }
  // The output over an input only where both kernels write it so.
  int output_over_input() const override {
    const int over = quiet_->output_over_input();
    return over == crowded_->output_over_input() ? over : -1;
  }
  std::optional<std::uint64_t> input_place_in_output(std::size_t index) const override {
    const std::optional<std::uint64_t> place = quiet_->input_place_in_output(index);
    return place == crowded_->input_place_in_output(index) ? place : std::nullopt;
  }
  bool output_at_plain_place() const override { return quiet_->output_at_plain_place(); }
  bool runs_host_evaluation() const override { return quiet_->runs_host_evaluation(); }

 private:
  kernel_ptr quiet_, crowded_;
};

// `quiet` as it is, or with the kernel `crowded_of(fallback)` makes (null: none) for crowded runs
// where both take the same layouts (crowd_switch_kernel::agree); its fallback forwards to `quiet`.
// A build of one thread makes none: its runs never go to the pool.
template <typename Make>
kernel_ptr with_crowded_kernel(kernel_ptr quiet, std::size_t inputs, std::uint64_t plain_bytes,
                               const Make& crowded_of) {
  if (host::parallel_thread_count() <= 1) return quiet;
  kernel_ptr crowded = crowded_of(std::make_unique<forwarding_kernel>(*quiet));
  if (crowded == nullptr || !crowd_switch_kernel::agree(*quiet, *crowded, inputs, plain_bytes)) return quiet;
  return std::make_unique<crowd_switch_kernel>(std::move(quiet), std::move(crowded));
}

}  // namespace inferium::compute
