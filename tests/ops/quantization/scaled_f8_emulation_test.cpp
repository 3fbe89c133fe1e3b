// Scaled 8-bit float emulation: the whole pipeline over every f16 pattern against a reference
// written from the two formats' definitions, f32 and bf16 data, the scale paths (one scale, one
// per channel, general broadcasting), the bf16 rounding rule, and the operation's validation,
// shape rule, copies and evaluation.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "inferium/core/errors.hpp"
#include "inferium/core/float16.hpp"
#include "inferium/ops/framework/op_sets.hpp"
#include "inferium/ops/quantization/scaled_f8_emulation_op.hpp"
#include "inferium/ops/reference/scaled_f8_emulation_kernel.hpp"
#include "tests/support/element_wise_test_support.hpp"
#include "tests/support/recording_attribute_visitor.hpp"
#include "tests/support/small_float_reference.hpp"

namespace inferium::ops {
namespace {

using namespace inferium::testing;

// ---- references from the format definitions ----

bool half_is_nan(std::uint16_t h) { return (h & 0x7C00) == 0x7C00 && (h & 0x3FF) != 0; }

// A half value rounded to the precision of the 8-bit type, kept in half precision, as the
// emulation defines it. E5M2: nearest even among its finite magnitudes, 57344 and more staying at
// 57344, infinities kept. E4M3: normal magnitudes (2^-6 up) nearest even with 3 mantissa bits,
// 448 and more (and infinities) saturating at 448; below 2^-6 the value is first rounded with 3
// mantissa bits of its own binade and then cut down to a multiple of the subnormal step 2^-9;
// magnitudes below 2^-9 give zero (+0 below 2^-10, keeping the sign from there). NaN stays NaN.
std::uint16_t reference_f8_precision(std::uint16_t h, bool e5m2) {
  // Payload and sign of a NaN are dropped here. That is enough because same_half treats any two
  // half NaNs as equal.
  if (half_is_nan(h)) return 0x7E00;
  const bool negative = (h & 0x8000) != 0;
  // Widening a half to double is exact, and the steps below are powers of two, so the divisions
  // and products in this function add no rounding of their own.
  const double a = std::fabs(static_cast<double>(core::f16_to_f32(h)));
  double r;
  if (e5m2) {
    // Infinity leaves before the clamp further down, which would otherwise turn it into 57344.
    // Returning h itself keeps the sign.
    if (std::isinf(a)) return h;
    // Built once, on the first E5M2 call. The finite codes run from 0 to 0x7b, which is 1.75 *
    // 2^15 = 57344, and 0x7c would be infinity. The position in the table is the code, so an even
    // position means an even last mantissa bit, which is what a tie has to select.
    static const std::vector<double> values = [] {
      std::vector<double> v;
      for (unsigned k = 0; k <= 0x7b; ++k) v.push_back(e5m2_magnitude(k));
      return v;
    }();
    // The clamp keeps large finite halves finite: 65504, the largest one, becomes 57344 rather
    // than infinity.
    r = a >= 57344.0 ? 57344.0 : values[nearest_even(values, a)];
  } else {
    // This return skips the sign restoration at the end, so a tiny negative value, and -0 itself,
    // comes out as +0. It also keeps zero away from ilogb, which has no useful exponent for it.
    if (a < std::ldexp(1.0, -10)) return 0;
    if (a < std::ldexp(1.0, -9)) {
      // Unlike the early return above, this zero still reaches the sign step, so -1.5 * 2^-10
      // gives 0x8000.
      r = 0;
    } else if (a >= 448.0) {
      // Infinity also satisfies the comparison and lands here, so ilogb below sees only finite,
      // nonzero values.
      r = 448.0;
    } else {
      // The quotient a / step lies in [8, 16), which is one implicit bit plus three mantissa bits.
      // For 1.0625, e is 0 and step is 0.125: 8.5 is a tie, goes to 8 and gives 1.0.
      const int e = std::ilogb(a);
      const double step = std::ldexp(1.0, e - 3);
      // Depends on the default rounding mode of the floating-point environment. A quotient that
      // rounds up to 16 simply carries into the next binade, as 1.99 does when it becomes 2.0.
      r = std::nearbyint(a / step) * step;  // halves to even
      if (r > 448.0) r = 448.0;
      // The two roundings must stay in this order. In units of 2^-9, 1.96875 first rounds to 2 and
      // the floor keeps 2, while 1.875 is already exact with three mantissa bits and is cut down
      // to 1. A single floor or a single round to nearest would get one of the two wrong.
      if (a < std::ldexp(1.0, -6)) r = std::floor(r / std::ldexp(1.0, -9)) * std::ldexp(1.0, -9);
    }
  }
  // Both 8-bit formats fit inside half precision, subnormals included, so this narrowing is exact
  // and the rounding above is the only one.
  const std::uint16_t bits = core::f32_to_f16(static_cast<float>(r));
  return negative ? static_cast<std::uint16_t>(bits | 0x8000) : bits;
}

// Half arithmetic as defined: widen both operands, compute in f32, round back.
std::uint16_t hmul(std::uint16_t a, std::uint16_t b) {
  // Two 11-bit significands multiply into at most 22 bits, which f32 holds exactly, so the only
  // rounding is the one back to half.
  return core::f32_to_f16(core::f16_to_f32(a) * core::f16_to_f32(b));
}
std::uint16_t hsub(std::uint16_t a, std::uint16_t b) {
  return core::f32_to_f16(core::f16_to_f32(a) - core::f16_to_f32(b));
}
std::uint16_t hadd(std::uint16_t a, std::uint16_t b) {
  return core::f32_to_f16(core::f16_to_f32(a) + core::f16_to_f32(b));
}
std::uint16_t hdiv(std::uint16_t a, std::uint16_t b) {
  return core::f32_to_f16(core::f16_to_f32(a) / core::f16_to_f32(b));
}

// Rounds to half after each of the four arithmetic steps, so the operations cannot be merged or
// reordered without changing bits. With scale 4, shift 0.5 and E4M3, x = 3 maps to 11.5, ties to
// 12 and comes back as (12 + 0.5) / 4 = 3.125.
std::uint16_t reference_f16_pipeline(std::uint16_t x, std::uint16_t scale, std::uint16_t shift, bool e5m2) {
  const std::uint16_t y = reference_f8_precision(hsub(hmul(x, scale), shift), e5m2);
  return hdiv(hadd(y, shift), scale);
}

// For f32 data the two linear maps stay in f32, and only the value between them is narrowed to
// half. The input to the 8-bit rounding is therefore itself rounded once, and the reference has to
// include that step.
float reference_f32_pipeline(float x, float scale, float shift, bool e5m2) {
  const float y = x * scale - shift;
  const float e = core::f16_to_f32(reference_f8_precision(core::f32_to_f16(y), e5m2));
  return (e + shift) / scale;
}

// One flag selects both the node's destination type here and the branch of reference_f8_precision,
// so the two sides of a comparison use the same format.
core::element_type destination(bool e5m2) {
  return e5m2 ? core::element_type_f8e5m2 : core::element_type_f8e4m3;
}

graph::output_port port(core::element_type t, const char* shape) {
  return input_of(t, core::partial_shape_from_text(shape));
}

// A failed evaluation is recorded as a non-fatal failure and the output is still returned, so the
// caller goes on to read it.
core::tensor_handle run(const scaled_f8_emulation_op& node, core::element_type t,
                        const graph::tensor_list& inputs) {
  bool ok = false;
  const core::tensor_handle out = evaluate(node, t, inputs, &ok);
  EXPECT_TRUE(ok);
  return out;
}

// NaNs match whatever their payload or sign, since the conversions on the way may change both.
// Everything else must match bit for bit, so +0 and -0 count as different.
bool same_half(std::uint16_t a, std::uint16_t b) { return a == b || (half_is_nan(a) && half_is_nan(b)); }

// Walking through all 65536 codes brings in signed zeros, subnormals, infinities and NaNs without
// listing them, for both destinations and three maps.
TEST(ScaledF8EmulationTest, EveryHalfPatternThroughThePipeline) {
  std::vector<std::uint16_t> all(65536);
  // The counter is wider than the pattern on purpose: a 16-bit one would wrap from 65535 to 0 and
  // the loop would not end.
  for (std::uint32_t i = 0; i < 65536; ++i) all[i] = static_cast<std::uint16_t>(i);
  // These scales and shifts are exact in half precision, so converting them adds no error. The
  // identity map shows the 8-bit rounding alone, and the negative shift turns the subtraction into
  // an addition.
  const struct { float scale, shift; } maps[] = {{1.0f, 0.0f}, {4.0f, 0.5f}, {0.125f, -3.0f}};
  for (bool e5m2 : {false, true}) {
    for (const auto& m : maps) {
      const std::uint16_t s = core::f32_to_f16(m.scale), t = core::f32_to_f16(m.shift);
      auto node = make_scaled_f8_emulation_op(port(core::element_type_f16, "[65536]"),
                                              port(core::element_type_f16, "[]"),
                                              port(core::element_type_f16, "[]"), destination(e5m2));
      const core::tensor_handle out = run(*node, core::element_type_f16,
                                          {tensor_of(core::element_type_f16, {65536}, all),
                                           tensor_of<std::uint16_t>(core::element_type_f16, {}, {s}),
                                           tensor_of<std::uint16_t>(core::element_type_f16, {}, {t})});
      const std::vector<std::uint16_t> got = values_of<std::uint16_t>(out);
      // Counts mismatches per map, and the loop stops at ten, so a broken kernel does not print
      // tens of thousands of failures.
      int wrong = 0;
      for (std::uint32_t i = 0; i < 65536 && wrong < 10; ++i) {
        const std::uint16_t expected = reference_f16_pipeline(all[i], s, t, e5m2);
        if (!same_half(got[i], expected)) {
          ++wrong;
          ADD_FAILURE() << (e5m2 ? "e5m2" : "e4m3") << " scale " << m.scale << " shift " << m.shift
                        << ": pattern 0x" << std::hex << i << " gives 0x" << got[i] << ", not 0x" << expected;
        }
      }
    }
  }
}

TEST(ScaledF8EmulationTest, F32DataAgainstTheReference) {
  // The fixed seed gives the same engine sequence on each run, and both destinations then see the
  // same data.
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> value(-600.0f, 600.0f);
  std::vector<float> x(4096);
  for (auto& v : x) v = value(rng);
  // With scale 0.5 and shift 2 the random values map into about [-302, 298], below the E4M3 limit
  // of 448, so saturation needs the 70000 entry. That one maps to 34998: E4M3 gives 448 and
  // returns (448 + 2) / 0.5 = 900, while E5M2 rounds to 32768 and returns 65540.
  x[0] = 0.0f;
  x[1] = 1e-6f;
  x[2] = 70000.0f;
  x[3] = std::nanf("");
  for (bool e5m2 : {false, true}) {
    auto node = make_scaled_f8_emulation_op(port(core::element_type_f32, "[4096]"),
                                            port(core::element_type_f32, "[1]"),
                                            port(core::element_type_f32, "[1]"), destination(e5m2));
    const std::vector<float> got = values_of<float>(run(
        *node, core::element_type_f32,
        {tensor_of(core::element_type_f32, {4096}, x), tensor_of<float>(core::element_type_f32, {1}, {0.5f}),
         tensor_of<float>(core::element_type_f32, {1}, {2.0f})}));
    for (std::size_t i = 0; i < x.size(); ++i) {
      const float expected = reference_f32_pipeline(x[i], 0.5f, 2.0f, e5m2);
      // NaN compares unequal to itself, so EXPECT_EQ would fail even on a correct result.
      if (std::isnan(expected)) {
        EXPECT_TRUE(std::isnan(got[i])) << i;
      } else {
        EXPECT_EQ(got[i], expected) << x[i];
      }
    }
  }
}

TEST(ScaledF8EmulationTest, Bf16RoundingRule) {
  // Half an ulp is added only when bit 16 is set.
  EXPECT_EQ(f32_to_bf16_emulation(std::bit_cast<float>(0x3F80FFFFu)), 0x3F80);  // bit 16 clear: truncated
  // An exact tie: adding 0x8000 carries into bit 16 and gives 0x3F820000. The case above differs
  // from ordinary rounding to nearest, since nearly a full step is dropped there because bit 16 is
  // clear.
  EXPECT_EQ(f32_to_bf16_emulation(std::bit_cast<float>(0x3F818000u)), 0x3F82);  // bit 16 set: rounded up
  // One bit below the tie: bit 16 is set and the half is added, but 0x3F81FFFF does not carry, so
  // the kept part is unchanged.
  EXPECT_EQ(f32_to_bf16_emulation(std::bit_cast<float>(0x3F817FFFu)), 0x3F81);
  EXPECT_EQ(f32_to_bf16_emulation(1.0f), 0x3F80);
  // A NaN stays a NaN of its sign instead of becoming -0.0.
  for (std::uint32_t nan : {0x7FFFFFFFu, 0x7F800001u, 0xFFC00000u, 0x7FC0FFFFu}) {
    // These patterns would go wrong under the plain rule. 0x7FFFFFFF plus 0x8000 overflows into
    // the sign and leaves 0x8000, which is -0.0, and 0x7F800001 truncates to 0x7F80, which is
    // infinity.
    const std::uint16_t b = f32_to_bf16_emulation(std::bit_cast<float>(nan));
    EXPECT_TRUE(std::isnan(core::bf16_to_f32(b))) << std::hex << nan;
    EXPECT_EQ(b & 0x8000, (nan >> 16) & 0x8000);
  }
}

TEST(ScaledF8EmulationTest, Bf16DataThroughTheHalfBuffer) {
  // Inputs are made with the library conversion, while the expected values below use
  // f32_to_bf16_emulation, whose rounding rule is the one under test.
  auto bf = [](float v) { return core::f32_to_bf16(v); };
  // 0x7FFF has all exponent bits set and a nonzero mantissa, so it is a bf16 NaN and has to pass
  // through the pipeline as one.
  const std::vector<std::uint16_t> x = {bf(1.0f), bf(3.3f), bf(-100.0f), bf(500.0f), 0x7FFF};
  const std::uint16_t s = bf(2.0f), t = bf(1.0f);
  auto node =
      make_scaled_f8_emulation_op(port(core::element_type_bf16, "[5]"), port(core::element_type_bf16, "[]"),
                                  port(core::element_type_bf16, "[]"), core::element_type_f8e4m3);
  const std::vector<std::uint16_t> got = values_of<std::uint16_t>(run(
      *node, core::element_type_bf16,
      {tensor_of(core::element_type_bf16, {5}, x), tensor_of<std::uint16_t>(core::element_type_bf16, {}, {s}),
       tensor_of<std::uint16_t>(core::element_type_bf16, {}, {t})}));
  auto wide = [](std::uint16_t b) { return core::bf16_to_f32(b); };
  for (std::size_t i = 0; i < x.size(); ++i) {
    // The product is narrowed to bf16 before the shift is subtracted, and the difference is
    // narrowed again. For 500 the difference 999 lies between the bf16 values 996 and 1000 and
    // becomes 1000.
    const std::uint16_t y =
        f32_to_bf16_emulation(wide(f32_to_bf16_emulation(wide(x[i]) * wide(s))) - wide(t));
    // The 8-bit rounding takes half-precision input, so bf16 data makes a detour through f16. For
    // -100 the mapped value -201 rounds to -208 with E4M3 steps of 16, and the way back gives
    // (-208 + 1) / 2 = -103.5.
    const std::uint16_t h = reference_f8_precision(core::f32_to_f16(wide(y)), false);
    const std::uint16_t back = f32_to_bf16_emulation(core::f16_to_f32(h));
    // The sum is narrowed before the division. For the saturated element, 448 + 1 = 449 lies
    // halfway between 448 and 450 and falls to 448, because the last kept bit is clear, so the
    // quotient is 224.
    const std::uint16_t expected =
        f32_to_bf16_emulation(wide(f32_to_bf16_emulation(wide(back) + wide(t))) / wide(s));
    if (std::isnan(wide(expected))) {
      EXPECT_TRUE(std::isnan(wide(got[i])));
    } else {
      EXPECT_EQ(got[i], expected) << i;
    }
  }
  // 500 * 2 - 1 saturates at 448 before it is mapped back: (448 + 1) / 2 = 224.5, which bf16
  // holds as 224.
  EXPECT_EQ(wide(got[3]), 224.0f);
}

// The per-element map written directly, for the scale paths.
std::vector<float> reference_broadcast(const std::vector<float>& x, const core::static_shape& data,
                                       const std::vector<float>& scale, const core::static_shape& scale_shape,
                                       const std::vector<float>& shift,
                                       const core::static_shape& shift_shape) {
  // Splits the flat index into coordinates from the last axis backwards, then folds them over the
  // axes of s, aligned to the right. In data [2, 3, 2, 2], element 17 has coordinates (1, 1, 0,
  // 1), and a scale of shape [3, 1, 1] is read at offset 1.
  auto index = [&](std::uint64_t i, const core::static_shape& s) {
    std::vector<std::uint64_t> c(data.size());
    for (std::size_t k = data.size(); k-- > 0;) {
      c[k] = i % data[k];
      i /= data[k];
    }
    std::uint64_t off = 0;
    // The rank of s must not exceed that of the data, because this unsigned difference would wrap.
    const std::size_t shift_axes = data.size() - s.size();
    for (std::size_t k = 0; k < s.size(); ++k) off = off * s[k] + (s[k] == 1 ? 0 : c[k + shift_axes]);
    return off;
  };
  std::vector<float> out(x.size());
  for (std::uint64_t i = 0; i < x.size(); ++i) {
    // The flag is fixed to false because run_f32 builds its nodes with the E4M3 destination, and
    // the two are compared directly.
    out[i] = reference_f32_pipeline(x[i], scale[index(i, scale_shape)], shift[index(i, shift_shape)], false);
  }
  return out;
}

// Evaluates an E4M3 node on concrete tensors. A null shift selects the two-input form, and
// shift_shape is then ignored.
std::vector<float> run_f32(const std::vector<float>& x, const core::static_shape& data,
                           const std::vector<float>& scale, const core::static_shape& scale_shape,
                           const std::vector<float>* shift, const core::static_shape& shift_shape) {
  graph::tensor_list inputs{tensor_of(core::element_type_f32, data, x),
                            tensor_of(core::element_type_f32, scale_shape, scale)};
  // The ports carry no concrete shape, so node construction cannot reject a combination of shapes.
  // The checks made during evaluation are what the callers reach this way.
  auto any = [] { return port(core::element_type_f32, "..."); };
  std::shared_ptr<scaled_f8_emulation_op> node;
  if (shift != nullptr) {
    inputs.push_back(tensor_of(core::element_type_f32, shift_shape, *shift));
    node = make_scaled_f8_emulation_op(any(), any(), any(), core::element_type_f8e4m3);
  } else {
    node = make_scaled_f8_emulation_op(any(), any(), core::element_type_f8e4m3);
  }
  return values_of<float>(run(*node, core::element_type_f32, inputs));
}

TEST(ScaledF8EmulationTest, ScalePaths) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> value(-10.0f, 10.0f);
  const core::static_shape data{2, 3, 2, 2};
  std::vector<float> x(24);
  for (auto& v : x) v = value(rng);
  // Per channel, and the general path for a scale of another rank or a shift of another shape.
  const struct {
    // The pairs differ in rank as well as in extents: [1, 3, 1, 1] with [3, 1, 1] addresses the
    // same elements through shapes that are not equal.
    core::static_shape scale, shift;
  } cases[] = {{{1, 3, 1, 1}, {1, 3, 1, 1}},
               {{3, 1, 1}, {3, 1, 1}},
               {{2, 1, 1, 1}, {2, 1, 1, 1}},
               {{1, 3, 1, 1}, {3, 1, 1}},
               {{2}, {1}},
               {{1, 3, 2, 2}, {1, 3, 2, 2}}};
  for (const auto& c : cases) {
    std::vector<float> scale, shift;
    std::uint64_t n = 1, m = 1;
    for (auto d : c.scale) n *= d;
    for (auto d : c.shift) m *= d;
    // Starting at 1 keeps the final division away from zero. The values are all distinct, so
    // reading a neighbouring scale or shift element uses a different map.
    for (std::uint64_t i = 0; i < n; ++i) scale.push_back(1.0f + static_cast<float>(i));
    for (std::uint64_t i = 0; i < m; ++i) shift.push_back(0.25f * static_cast<float>(i));
    EXPECT_EQ(run_f32(x, data, scale, c.scale, &shift, c.shift),
              reference_broadcast(x, data, scale, c.scale, shift, c.shift));
  }
  // The per-channel example: data [1, 2, 2, 2] with scale and shift [1, 2, 1, 1].
  const std::vector<float> y = {1, 2, 3, 4, 5, 6, 7, 8};
  const std::vector<float> channel_shift = {1, 2};
  EXPECT_EQ(run_f32(y, {1, 2, 2, 2}, {1, 2}, {1, 2, 1, 1}, &channel_shift, {1, 2, 1, 1}),
            reference_broadcast(y, {1, 2, 2, 2}, {1, 2}, {1, 2, 1, 1}, {1, 2}, {1, 2, 1, 1}));
  // One scale with a shift of several elements (shapes that only dynamic inputs let through
  // validation): the shift broadcasts into the data, one element a column; one that does not
  // broadcast into it is refused.
  const std::vector<float> rows = {1.1f, 1.1f, 1.1f, 1.1f, 1.1f, 1.1f};
  const std::vector<float> three = {0.0f, 1.0f, 2.0f};
  const std::vector<float> one_each = run_f32(rows, {2, 3}, {1.0f}, {1}, &three, {3});
  EXPECT_EQ(one_each, reference_broadcast(rows, {2, 3}, {1.0f}, {1}, three, {3}));
  // With scale 1, 1.1 rounds straight to 1.125. Shift 1 leaves 0.1, which rounds to 0.1015625 in
  // its finer binade and returns 1.1015625. Shift 2 leaves -0.9, which rounds to -0.875 and
  // returns 1.125. The second row repeats the first because the shift runs along the last axis.
  EXPECT_EQ(one_each, (std::vector<float>{1.125f, 1.1015625f, 1.125f, 1.125f, 1.1015625f, 1.125f}));
  // An extent of 3 can neither equal 8 nor stretch to it, and the mismatch has to surface as an
  // exception at evaluation.
  EXPECT_THROW(run_f32(y, {8}, {2.0f}, {}, &three, {3}), core::check_failure_error);
  // Without a shift: the same as an all-zero shift of the scale's shape.
  const std::vector<float> zeros = {0, 0, 0};
  EXPECT_EQ(run_f32(x, data, {2, 3, 4}, {3, 1, 1}, nullptr, {}),
            run_f32(x, data, {2, 3, 4}, {3, 1, 1}, &zeros, {3, 1, 1}));
}

// Separates the two ways the kernel refuses work: a data type it has no implementation for yields
// false, while bad arguments for a supported type throw.
TEST(ScaledF8EmulationTest, KernelRefusals) {
  graph::tensor_list outputs{
      core::tensor_handle_allocate(core::element_type_i32, {2}, core::make_default_allocator())};
  const core::tensor_handle i = integer_tensor(core::element_type_i32, {2}, {1, 2});
  EXPECT_FALSE(
      scaled_f8_emulation_kernel(core::element_type_i32, outputs, {i, i}, core::element_type_f8e4m3));
  const core::tensor_handle d = tensor_of<float>(core::element_type_f32, {2}, {1, 2});
  // One output serves all the calls below, since none of them is expected to complete.
  graph::tensor_list f_out{
      core::tensor_handle_allocate(core::element_type_f32, {2}, core::make_default_allocator())};
  // An unsupported destination, a scale that would enlarge the data, a scale of another type.
  EXPECT_THROW(scaled_f8_emulation_kernel(core::element_type_f32, f_out, {d, d}, core::element_type_f16),
               core::general_error);
  // Two ways for a scale not to fit: this one has a higher rank than the data, and the later one
  // has the same rank but extent 3 against 2.
  const core::tensor_handle big = tensor_of<float>(core::element_type_f32, {3, 2}, {1, 1, 1, 1, 1, 1});
  EXPECT_THROW(scaled_f8_emulation_kernel(core::element_type_f32, f_out, {d, big}, core::element_type_f8e4m3),
               core::check_failure_error);
  const core::tensor_handle wrong_length = tensor_of<float>(core::element_type_f32, {3}, {1, 1, 1});
  EXPECT_THROW(
      scaled_f8_emulation_kernel(core::element_type_f32, f_out, {d, wrong_length}, core::element_type_f8e4m3),
      core::check_failure_error);
  // Here the shapes agree and only the shift's element type, i32 against f32 data, is at fault.
  EXPECT_THROW(
      scaled_f8_emulation_kernel(core::element_type_f32, f_out, {d, d, i}, core::element_type_f8e4m3),
      core::check_failure_error);
}

TEST(ScaledF8EmulationOpTest, ValidationAndShapeRule) {
  const core::element_type f32 = core::element_type_f32;
  const core::element_type e4 = core::element_type_f8e4m3;
  EXPECT_EQ(make_scaled_f8_emulation_op(port(f32, "[2,3]"), port(f32, "[3]"), e4)->output_partial_shape(0),
            core::partial_shape_from_text("[2,3]"));
  // The scale may supply an extent the data leaves open: the unknown first dimension becomes 2.
  EXPECT_EQ(make_scaled_f8_emulation_op(port(f32, "[?,3]"), port(f32, "[2,3]"), e4)->output_partial_shape(0),
            core::partial_shape_from_text("[2,3]"));
  // The scale may not add an axis, even though [3] and [2, 3] broadcast together under numpy
  // rules.
  EXPECT_THROW(make_scaled_f8_emulation_op(port(f32, "[3]"), port(f32, "[2,3]"), e4), core::general_error);
  // Scale and shift of incompatible shapes fail even when each broadcasts into the data.
  EXPECT_THROW(make_scaled_f8_emulation_op(port(f32, "[2,3]"), port(f32, "[3]"), port(f32, "[2,1]"), e4),
               core::general_error);
  // Destination types other than the two 8-bit floats.
  for (core::element_type t : {core::element_type_f16, core::element_type_f32, core::element_type_u8}) {
    EXPECT_THROW(make_scaled_f8_emulation_op(port(f32, "[2]"), port(f32, "[]"), t), core::check_failure_error)
        << t;
  }
  EXPECT_NO_THROW(make_scaled_f8_emulation_op(port(f32, "[2]"), port(f32, "[]"), core::element_type_f8e5m2));
  // Types must merge and be dynamic, bf16, f16 or f32.
  EXPECT_THROW(make_scaled_f8_emulation_op(port(f32, "[2]"), port(core::element_type_f16, "[]"), e4),
               core::check_failure_error);
  // The two i32 types merge without conflict, so this refusal comes from the list of permitted
  // types.
  EXPECT_THROW(make_scaled_f8_emulation_op(port(core::element_type_i32, "[2]"),
                                           port(core::element_type_i32, "[]"), e4),
               core::general_error);
  // A dynamic type takes on the type it merges with, so f32 on the scale alone settles the output
  // type. With both inputs dynamic, as in the next node, nothing settles it and no evaluation is
  // offered.
  auto dynamic = make_scaled_f8_emulation_op(port(core::element_type_dynamic, "[2]"), port(f32, "[]"), e4);
  EXPECT_EQ(dynamic->output_element_type(0), f32);
  auto all_dynamic = make_scaled_f8_emulation_op(port(core::element_type_dynamic, "[2]"),
                                                 port(core::element_type_dynamic, "[]"), e4);
  EXPECT_FALSE(all_dynamic->has_evaluate());
  EXPECT_TRUE(make_scaled_f8_emulation_op(port(core::element_type_bf16, "[2]"),
                                          port(core::element_type_bf16, "[]"), e4)
                  ->has_evaluate());
  // The rule on its own.
  EXPECT_THROW(scaled_f8_emulation_infer_shape(*dynamic, {core::partial_shape_from_text("[2]")}),
               core::general_error);
}

TEST(ScaledF8EmulationOpTest, AttributesCopiesAndFactory) {
  auto node = make_scaled_f8_emulation_op(port(core::element_type_f32, "[2]"),
                                          port(core::element_type_f32, "[]"), core::element_type_f8e5m2);
  recording_attribute_visitor visitor;
  EXPECT_TRUE(node->visit_attributes(visitor));
  EXPECT_EQ(visitor.texts["destination_type"], "f8e5m2");
  // The copy takes its element type and shapes from the new inputs, here f16 instead of f32, and
  // only the destination type carries over from the original node.
  auto two = std::dynamic_pointer_cast<scaled_f8_emulation_op>(
      node->clone_on_inputs({port(core::element_type_f16, "[4]"), port(core::element_type_f16, "[1]")}));
  ASSERT_NE(two, nullptr);
  EXPECT_EQ(two->destination_type(), core::element_type_f8e5m2);
  EXPECT_EQ(two->input_count(), 2u);
  // The number of inputs passed decides the form of the copy, so a node built without a shift can
  // be cloned into one that has it. A single input fits neither form and is refused.
  auto three =
      node->clone_on_inputs({port(core::element_type_f16, "[4]"), port(core::element_type_f16, "[1]"),
                             port(core::element_type_f16, "[1]")});
  EXPECT_EQ(three->input_count(), 3u);
  EXPECT_THROW(node->clone_on_inputs({port(core::element_type_f16, "[4]")}), core::general_error);
  // A node created by name has had no destination set by the caller, so this also pins the
  // default, E4M3. The lookup in set 12 returns null, so the name is absent there.
  auto created = op_set_by_number(13).create_ignoring_case("fake_convert");
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(dynamic_cast<scaled_f8_emulation_op&>(*created).destination_type(), core::element_type_f8e4m3);
  EXPECT_EQ(op_set_by_number(12).create_ignoring_case("fake_convert"), nullptr);
}

TEST(ScaledF8EmulationOpTest, EvaluationCountsAndTypes) {
  // The shapes are left open so that evaluation, not construction, is where the wrong tensor
  // counts are caught.
  auto node = make_scaled_f8_emulation_op(port(core::element_type_f32, "..."),
                                          port(core::element_type_f32, "..."), core::element_type_f8e4m3);
  const core::tensor_handle d = tensor_of<float>(core::element_type_f32, {2}, {1, 2});
  graph::tensor_list one{
      core::tensor_handle_allocate(core::element_type_f32, {}, core::make_default_allocator())};
  EXPECT_THROW(node->evaluate_on_host(one, {d}), core::check_failure_error);
  EXPECT_THROW(node->evaluate_on_host(one, {d, d, d, d}), core::check_failure_error);
  // The same handle twice is enough, because only the number of outputs matters for this refusal.
  graph::tensor_list two{one[0], one[0]};
  EXPECT_THROW(node->evaluate_on_host(two, {d, d}), core::check_failure_error);
  // Two inputs give the same as three with an all-zero shift.
  auto three =
      make_scaled_f8_emulation_op(port(core::element_type_f32, "..."), port(core::element_type_f32, "..."),
                                  port(core::element_type_f32, "..."), core::element_type_f8e4m3);
  // The last value saturates under its scale of 4: 300 * 4 = 1200 becomes 448 and returns 112, so
  // the two forms are compared at the limit as well as on ordinary rounding.
  const std::vector<float> x = {0.1f, 1.7f, -3.3f, 300.0f};
  const core::tensor_handle data = tensor_of(core::element_type_f32, {4}, x);
  const core::tensor_handle scale = tensor_of<float>(core::element_type_f32, {4}, {1, 2, 3, 4});
  const core::tensor_handle zero = tensor_of<float>(core::element_type_f32, {4}, {0, 0, 0, 0});
  EXPECT_EQ(values_of<float>(run(*node, core::element_type_f32, {data, scale})),
            values_of<float>(run(*three, core::element_type_f32, {data, scale, zero})));
  EXPECT_EQ(core::tensor_handle_shape(run(*node, core::element_type_f32, {data, scale})),
            (core::static_shape{4}));
}

}  // namespace
}  // namespace inferium::ops
