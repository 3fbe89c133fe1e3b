#pragma once
// Host reference of uniform random generation: fills a tensor with values drawn uniformly from
// [minimum, maximum) by a block generator (Philox4x32-10 for algorithm 0, MT19937 for 1, zero
// words for any other code) and a per-algorithm block converter, and reports the 16-byte
// generator state that the operation passes in again on its next evaluation.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "inferium/core/element_type.hpp"
#include "inferium/core/export.hpp"
#include "inferium/ops/reference/coordinate_iterator.hpp"

namespace inferium::ops {

struct INFERIUM_API random_state {
  std::uint64_t lo = 0;
  std::uint64_t hi = 0;
  friend bool operator==(const random_state&, const random_state&) = default;
};

using random_block = std::array<std::uint32_t, 4>;

class INFERIUM_API random_generator {
 public:
  random_generator(std::int32_t algorithm_id, std::uint64_t first_seed, std::uint64_t second_seed,
                   random_state state)
      : algorithm_id(algorithm_id), first_seed(first_seed), second_seed(second_seed), state(state) {}
  virtual ~random_generator() = default;
  virtual random_block generate_block() = 0;
  virtual void get_generator_state(random_state& out) const { out = state; }

  std::int32_t algorithm_id;
  std::uint64_t first_seed;
  std::uint64_t second_seed;
  random_state state;
};

class INFERIUM_API philox_generator final : public random_generator {
 public:
  philox_generator(std::uint64_t first_seed, std::uint64_t second_seed, random_state state_in);
  random_block generate_block() override;
  // The stored state plus 256 for every block drawn (the counter itself is not reported).
  void get_generator_state(random_state& out) const override;

 private:
  void load_round_words();

  std::uint64_t counter_lo_;
  std::uint64_t key_;
  std::uint64_t counter_hi_;
  std::array<std::uint32_t, 6> round_words_{};  // counter 0, 1, key 0, 1, counter 2, 3
  std::uint64_t blocks_drawn_ = 0;
};

class INFERIUM_API mt19937_generator final : public random_generator {
 public:
  explicit mt19937_generator(std::uint64_t first_seed);
  random_block generate_block() override;

 private:
  std::uint32_t next();
  void regenerate();

  std::uint32_t outputs_left_ = 1;
  std::uint32_t position_ = 0;
  std::array<std::uint32_t, 624> words_{};
};

class INFERIUM_API zero_generator final : public random_generator {
 public:
  zero_generator() : random_generator(2, 0, 0, {}) {}
  random_block generate_block() override { return {0, 0, 0, 0}; }
};

class INFERIUM_API uniform_converter {
 public:
  uniform_converter(void* output, std::uint64_t count, core::element_type type, const void* minimum,
                    const void* maximum)
      : output(output), count(count), type(type), minimum(minimum), maximum(maximum) {}
  virtual ~uniform_converter() = default;
  // 4 for element types of at most 4 bytes, else 2 (one value from a pair of words).
  virtual std::uint64_t values_per_block() const;
  // Writes the values of one block from output element `offset` on (fewer at the end). Element
  // types other than bf16, f16, f32, f64, i32 and i64 are a general error; an integer range of
  // zero width is a check failure.
  virtual void convert_block(random_block words, std::uint64_t offset) = 0;

  void* output;
  std::uint64_t count;
  core::element_type type;
  const void* minimum;
  const void* maximum;
};

class INFERIUM_API philox_uniform_converter : public uniform_converter {
 public:
  using uniform_converter::uniform_converter;
  void convert_block(random_block words, std::uint64_t offset) override;
};

class INFERIUM_API mt19937_uniform_converter final : public uniform_converter {
 public:
  mt19937_uniform_converter(void* output, std::uint64_t count, core::element_type type, const void* minimum,
                            const void* maximum, bool narrow_range_flag)
      : uniform_converter(output, count, type, minimum, maximum), narrow_range_flag(narrow_range_flag) {}
  std::uint64_t values_per_block() const override;
  void convert_block(random_block words, std::uint64_t offset) override;

  // i64 bounds that fit 32 bits: one word per value.
  bool narrow_range_flag;
};

// Converter of the zero-word generator: the Philox rules, which turn zero words into the minimum.
class INFERIUM_API zero_word_uniform_converter final : public philox_uniform_converter {
 public:
  using philox_uniform_converter::philox_uniform_converter;
};

INFERIUM_API std::shared_ptr<random_generator> make_random_generator(std::uint64_t first_seed,
                                                                     std::uint64_t second_seed,
                                                                     random_state state_in,
                                                                     std::uint64_t element_count,
                                                                     std::int32_t algorithm);

INFERIUM_API std::shared_ptr<uniform_converter> make_uniform_converter(void* output, core::element_type type,
                                                                       std::uint64_t element_count,
                                                                       const void* minimum,
                                                                       const void* maximum,
                                                                       std::int32_t algorithm);

// Brain-float rounding of the generated values: 0x8000 added when bit 16 is set, upper half kept;
// a NaN stays a NaN.
INFERIUM_API std::uint16_t random_bf16_round(float value);

// Fills `output` with product(first m shape values) elements, m = product(shape_of_shape), and
// writes the generator state after the run to `state_out`, which it returns. With both seeds 0
// the first seed comes from the calendar time (results are then not reproducible). More shape
// entries asked for than given, or a negative length, is a check failure.
INFERIUM_API random_state* random_uniform_fill(random_state* state_out,
                                               const std::vector<std::int64_t>& shape_values,
                                               const void* minimum, const void* maximum, void* output,
                                               const shape_lengths& shape_of_shape, core::element_type type,
                                               std::uint64_t first_seed, std::uint64_t second_seed,
                                               random_state state_in, std::int32_t algorithm);

}  // namespace inferium::ops
