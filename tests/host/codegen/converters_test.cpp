// Precision converters against references computed here: exact powers of two for f16 values, the
// compiler's own _Float16 rounding for f32 -> f16 (NaN by the keep-top-bits rule), and double
// arithmetic for truncation. Every converter runs three ways: the public entry as the processor
// allows, the generated kernel called directly, and the public entry with the processor check off.

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "inferium/host/codegen/jit_convert_kernel.hpp"
#include "inferium/host/codegen/jit_generator_base.hpp"
#include "inferium/host/codegen/precision_converters.hpp"
#include "tests/support/half_reference.hpp"

namespace inferium::host {
namespace {

// --- independent references -------------------------------------------------------------------

std::uint32_t ref_f16_to_f32(std::uint32_t h) {
  const std::uint32_t sign = (h & 0x8000u) << 16;
  const int exponent = static_cast<int>((h >> 10) & 0x1F);
  const std::uint32_t mantissa = h & 0x3FF;
  // Infinity and NaN keep their ten mantissa bits at the top of the wider field, so 0x7C01 becomes
  // 0x7F802000.
  if (exponent == 31) return sign | 0x7F800000u | (mantissa << 13);
  // Exponent 0 means no hidden bit and a unit of 2^-24. Otherwise the hidden 1024 is added: 0x3C00
  // has exponent 15, so it is 1024 * 2^-10 = 1. The cast to float is exact, because a half has at
  // most 11 significant bits.
  const double magnitude = exponent == 0 ? std::ldexp(static_cast<double>(mantissa), -24)
                                         : std::ldexp(static_cast<double>(mantissa + 1024), exponent - 25);
  // The sign is added as a bit and not by negation, which also gives negative zero its sign.
  return sign | std::bit_cast<std::uint32_t>(static_cast<float>(magnitude));
}

std::uint32_t ref_f32_to_f16(std::uint32_t bits) {
  const float x = std::bit_cast<float>(bits);
  if (std::isnan(x)) {
    const std::uint32_t top = (bits >> 13) & 0x3FF;
    // Keeps the sign and the top ten mantissa bits. If those are zero, 1 takes their place,
    // because a zero mantissa would mean infinity: 0x7F800001 gives 0x7C01, while 0x7FA00000 gives
    // 0x7D00.
    return ((bits >> 16) & 0x8000u) | 0x7C00u | (top != 0 ? top : 1);
  }
  return testing::compiler_half_bits(x);
}

std::uint32_t ref_clamped(std::uint32_t bits) {
  const float x = std::bit_cast<float>(bits);
  // 0xFBFF and 0x7BFF are the halves -65504 and 65504, the largest finite ones. NaN fails both
  // comparisons and goes on to the NaN rule, and infinities are clamped like other large values.
  if (x < -65504.0f) return 0xFBFF;
  if (x > 65504.0f) return 0x7BFF;
  return ref_f32_to_f16(bits);
}

std::uint32_t ref_truncate_to_i8(double x) {
  const double t = std::trunc(x);
  // Written as a negated range test so that NaN gives 0 too. Values outside the int32 range, such
  // as 3e9, also give 0.
  if (!(t >= -2147483648.0 && t < 2147483648.0)) return 0;
  // Keeps the low byte without saturating: 300 is 0x12C and gives 0x2C, and -1.5 truncates to -1
  // and gives 0xFF.
  return static_cast<std::uint32_t>(static_cast<std::int64_t>(t)) & 0xFFu;
}

std::uint32_t ref_u8_to_f16(std::uint32_t v) {
  // Each value from 0 to 255 is exact both as a float and as a half, so no rounding takes part.
  return ref_f32_to_f16(std::bit_cast<std::uint32_t>(static_cast<float>(v)));
}
std::uint32_t ref_i32_clamped(std::uint32_t v) {
  const std::int32_t i = static_cast<std::int32_t>(v);
  // The clamp works on the integer. What passes it is below 2^24 in magnitude and converts to
  // float exactly, so the only rounding is the one to half: 2049 lies midway between 2048 and 2050
  // and goes to the even 2048, 0x6800.
  if (i < -65504) return 0xFBFF;
  if (i > 65504) return 0x7BFF;
  return ref_f32_to_f16(std::bit_cast<std::uint32_t>(static_cast<float>(i)));
}
// Widening float to double is exact, so the truncation sees the true value.
std::uint32_t ref_f32_to_i8(std::uint32_t bits) { return ref_truncate_to_i8(std::bit_cast<float>(bits)); }
std::uint32_t ref_f16_to_i8(std::uint32_t h) {
  return ref_truncate_to_i8(std::bit_cast<float>(ref_f16_to_f32(h)));
}
// A bf16 is the upper half of an f32, so the shift is the whole conversion, and NaN payloads pass
// unchanged.
std::uint32_t ref_bf16_to_f32(std::uint32_t b) { return b << 16; }
// The shifted bits are a normal f32 pattern, so the f32 reference supplies the rounding and the
// NaN rule.
std::uint32_t ref_bf16_to_f16(std::uint32_t b) { return ref_f32_to_f16(b << 16); }
std::uint32_t ref_bf16_to_f16_clamped(std::uint32_t b) { return ref_clamped(b << 16); }

// --- the converters under test, type-erased ----------------------------------------------------

enum class source_kind { u8, i32, f32, f16, bf16 };

// One row per converter. Element sizes and raw bit patterns take the place of the C++ types, so
// the same test bodies serve every source and destination type.
struct converter_case {
  const char* name;
  source_kind source;
  std::size_t src_bytes;
  std::size_t dst_bytes;
  void (*convert)(const void*, void*, std::uint64_t);
  // Null when there is no generated kernel to call directly; the kernel route is then left out or
  // skipped.
  const converter_kernel_descriptor* kernel;
  // Takes and returns bit patterns widened with zeros to 32 bits, in the form that pack reads and
  // unpack yields.
  std::uint32_t (*reference)(std::uint32_t);
};

// F is a template argument, so each converter gets its own plain function that fits the convert
// pointer and needs no stored state. S and D must be the exact parameter types of F.
template <typename S, typename D, void (*F)(const S*, D*, std::uint64_t)>
void erased(const void* src, void* dst, std::uint64_t n) {
  F(static_cast<const S*>(src), static_cast<D*>(dst), n);
}

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using i8 = std::int8_t;

const converter_case converter_cases[] = {
    {"u8_to_f16", source_kind::u8, 1, 2, erased<u8, u16, convert_u8_to_f16>, &u8_to_f16_kernel,
     ref_u8_to_f16},
    {"i32_to_f16_clamped", source_kind::i32, 4, 2, erased<std::int32_t, u16, convert_i32_to_f16_clamped>,
     nullptr, ref_i32_clamped},
    {"f32_to_i8", source_kind::f32, 4, 1, erased<float, i8, convert_f32_to_i8>, &f32_to_i8_kernel,
     ref_f32_to_i8},
    {"f32_to_f16", source_kind::f32, 4, 2, erased<float, u16, convert_f32_to_f16>, &f32_to_f16_kernel,
     ref_f32_to_f16},
    {"f32_to_f16_clamped", source_kind::f32, 4, 2, erased<float, u16, convert_f32_to_f16_clamped>,
     &f32_to_f16_clamped_kernel, ref_clamped},
    {"bf16_to_f32", source_kind::bf16, 2, 4, erased<u16, float, convert_bf16_to_f32>, &bf16_to_f32_kernel,
     ref_bf16_to_f32},
    {"bf16_to_f16", source_kind::bf16, 2, 2, erased<u16, u16, convert_bf16_to_f16>, &bf16_to_f16_kernel,
     ref_bf16_to_f16},
    {"bf16_to_f16_clamped", source_kind::bf16, 2, 2, erased<u16, u16, convert_bf16_to_f16_clamped>,
     &bf16_to_f16_clamped_kernel, ref_bf16_to_f16_clamped},
    {"f16_to_f32", source_kind::f16, 2, 4, erased<u16, float, convert_f16_to_f32>, &f16_to_f32_kernel,
     ref_f16_to_f32},
    {"f16_to_i8", source_kind::f16, 2, 1, erased<u16, i8, convert_f16_to_i8>, &f16_to_i8_kernel,
     ref_f16_to_i8},
};

// --- how a case is run ---------------------------------------------------------------------------

enum class route { as_processor_allows, kernel_directly, scalar_forced };

// The result becomes part of a test name, so it must stay free of spaces and punctuation.
const char* route_name(route r) {
  switch (r) {
    case route::as_processor_allows:
      return "public";
    case route::kernel_directly:
      return "kernel";
    case route::scalar_forced:
      return "scalar";
  }
  return "?";
}

// Checked before a kernel is built directly. The public route needs no such check, as it is
// expected to work on whatever the processor offers.
bool kernels_run_here() { return jit_isa_supported(2) && jit_isa_supported(3) && jit_isa_supported(11); }

// Switches the processor check off for the scalar route and back on afterwards.
class isa_mask_scope {
 public:
  // ~1 sets every bit but bit 0, hiding ids 1 to 31. For the other case the mask is set to 0, so
  // the public route sees the processor as it is.
  explicit isa_mask_scope(bool scalar) : previous_(jit_isa_set_masked_ids(scalar ? ~std::uint32_t{1} : 0)) {}
  ~isa_mask_scope() { jit_isa_set_masked_ids(previous_); }

 private:
  std::uint32_t previous_;
};

// Converts n elements by the given route. The kernel route dereferences c.kernel, so callers must
// first rule out a null descriptor and an unsuitable processor.
void run_route(route r, const converter_case& c, const void* src, void* dst, std::uint64_t n) {
  if (r == route::kernel_directly) {
    static_cast<void>(c);
    // Kernels are built once per descriptor, as the converters do.
    static std::vector<std::pair<const converter_kernel_descriptor*, std::unique_ptr<jit_convert_kernel>>>
        built;
    for (auto& entry : built) {
      // Kernels are found by the address of their descriptor and stay alive until the program
      // ends, so the many small calls in these tests do not generate code again.
      if (entry.first == c.kernel) return entry.second->convert(src, dst, n);
    }
    built.emplace_back(c.kernel, std::make_unique<jit_convert_kernel>(*c.kernel));
    return built.back().second->convert(src, dst, n);
  }
  // The scope must outlive the convert call below, since the mask has to be in force while the
  // converter runs.
  isa_mask_scope scope(r == route::scalar_forced);
  c.convert(src, dst, n);
}

// Builds the input bit patterns for a source type. The 8-bit and 16-bit types are covered
// completely; the 32-bit ones get chosen edge values and then random ones. The seed is fixed, so
// the list is the same on each call.
std::vector<std::uint32_t> inputs_for(source_kind kind) {
  std::vector<std::uint32_t> values;
  std::mt19937 rng(20261221);
  switch (kind) {
    case source_kind::u8:
      for (std::uint32_t v = 0; v < 256; ++v) values.push_back(v);
      break;
    case source_kind::f16:
    case source_kind::bf16:
      // Every 16-bit pattern, so subnormals, infinities and all NaN payloads are included for both
      // formats.
      for (std::uint32_t v = 0; v < 65536; ++v) values.push_back(v);
      break;
    case source_kind::f32: {
      // Many of these sit on rounding edges. 65519 rounds down to 65504, while 65520 is the tie
      // that becomes infinity. 0x1p-24 is the smallest half; 0x1p-25 is half of it and ties to
      // zero; 0x3p-26 is just above the tie and rounds up to 1 unit. 2147483520 is the last float
      // below 2^31.
      const float specials[] = {0.0f,          -0.0f,          1.0f,     -1.5f,    65504.0f, 65519.0f,
                                65520.0f,      -65520.0f,      1e6f,     -1e6f,    INFINITY, -INFINITY,
                                127.9f,        128.0f,         -128.5f,  300.0f,   3e9f,     -3e9f,
                                2147483520.0f, -2147483648.0f, 0x1p-24f, 0x1p-25f, 0x3p-26f, 0x1p-14f,
                                0x1.ffcp-15f,  1e-45f};
      for (float f : specials) values.push_back(std::bit_cast<std::uint32_t>(f));
      // Both signs, and payloads on each side of the ten kept bits: 0x7F801FFF has only dropped
      // bits set, while 0x7F802000 has just the lowest kept one.
      const std::uint32_t nans[] = {0x7FC00000u, 0xFFC00000u, 0x7F800001u, 0xFF800001u,
                                    0x7FA00000u, 0x7F802000u, 0x7FFFFFFFu, 0x7F801FFFu};
      for (std::uint32_t n : nans) values.push_back(n);
      // Uniform bit patterns (many NaNs and huge values), then exponents around the half range.
      for (int i = 0; i < 60000; ++i) values.push_back(static_cast<std::uint32_t>(rng()));
      // Biased exponents 90 to 150 stand for 2^-37 to 2^23, which spans results that vanish,
      // subnormal and normal halves, and overflow.
      std::uniform_int_distribution<std::uint32_t> exponent(90, 150);
      for (int i = 0; i < 60000; ++i) {
        // The mask clears the eight exponent bits and keeps the random sign and mantissa.
        values.push_back((rng() & 0x807FFFFFu) | (exponent(rng) << 23));
      }
      break;
    }
    case source_kind::i32: {
      // Values at the clamp limit and one beyond it on both sides, the tie at 2049, and 16777217,
      // the first positive integer a float cannot hold.
      const std::int32_t specials[] = {0,      1,     -1,    2049,     65504,  65505,     -65504,
                                       -65505, 65519, 65520, 16777217, -70000, INT32_MAX, INT32_MIN};
      for (std::int32_t v : specials) values.push_back(static_cast<std::uint32_t>(v));
      for (int i = 0; i < 30000; ++i) values.push_back(static_cast<std::uint32_t>(rng()));
      // A range just wider than the clamp on both sides. Uniform 32-bit values would nearly always
      // be clamped and hardly test the rounding.
      std::uniform_int_distribution<std::int32_t> near(-70000, 70000);
      for (int i = 0; i < 30000; ++i) values.push_back(static_cast<std::uint32_t>(near(rng)));
      break;
    }
  }
  return values;
}

std::vector<std::uint8_t> pack(const std::vector<std::uint32_t>& values, std::size_t bytes) {
  std::vector<std::uint8_t> out(values.size() * bytes);
  // Copies the low bytes of each value, which come first in memory on the little-endian processors
  // these kernels target.
  for (std::size_t i = 0; i < values.size(); ++i) std::memcpy(&out[i * bytes], &values[i], bytes);
  return out;
}

std::uint32_t unpack(const std::uint8_t* data, std::size_t i, std::size_t bytes) {
  // Starts at zero so that narrow elements are widened without a sign: an i8 of -1 reads as 0xFF,
  // just as the references return it.
  std::uint32_t v = 0;
  std::memcpy(&v, data + i * bytes, bytes);
  return v;
}

std::string hex(std::uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%X", v);
  return text;
}

struct converter_param {
  // Points into the static converter_cases table, so it stays valid for the whole run.
  const converter_case* c;
  route r;
};

void PrintTo(const converter_param& p, std::ostream* os) {
  *os << p.c->name << " on route " << route_name(p.r);
}

class ConverterRoutes : public ::testing::TestWithParam<converter_param> {
 protected:
  void SetUp() override {
    const converter_param& p = GetParam();
    // A skip in SetUp keeps the test body from running, so the bodies may use the kernel route
    // without checking again.
    if (p.r == route::kernel_directly && (p.c->kernel == nullptr || !kernels_run_here())) {
      GTEST_SKIP() << "no generated kernel for this case on this processor";
    }
  }
};

TEST_P(ConverterRoutes, EveryInputMatchesTheReference) {
  const converter_case& c = *GetParam().c;
  const std::vector<std::uint32_t> inputs = inputs_for(c.source);
  const std::vector<std::uint8_t> src = pack(inputs, c.src_bytes);
  // The fill makes an element that was never written show up as a mismatch, unless 0xA5 bytes
  // happen to be the right answer.
  std::vector<std::uint8_t> dst(inputs.size() * c.dst_bytes, 0xA5);
  run_route(GetParam().r, c, src.data(), dst.data(), inputs.size());
  int reported = 0;
  // Stops after ten mismatches, as one broken rule could otherwise report many thousands of
  // inputs.
  for (std::size_t i = 0; i < inputs.size() && reported < 10; ++i) {
    const std::uint32_t expected = c.reference(inputs[i]);
    const std::uint32_t got = unpack(dst.data(), i, c.dst_bytes);
    if (got != expected) {
      ADD_FAILURE() << c.name << " of " << hex(inputs[i]) << ": got " << hex(got) << ", expected "
                    << hex(expected);
      ++reported;
    }
  }
}

// Memory whose end is followed by an inaccessible page, so that reading one byte past the source
// faults.
class guarded_source {
 public:
  explicit guarded_source(std::size_t bytes) {
    page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    // Rounds the data up to whole pages and adds one for the guard. With 4096-byte pages, 4004
    // bytes give a span of 8192.
    span_ = (bytes + page_ - 1) / page_ * page_ + page_;
    base_ = static_cast<std::uint8_t*>(
        mmap(nullptr, span_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    mprotect(base_ + span_ - page_, page_, PROT_NONE);
    // Puts the last source byte right before the guard page; 4004 bytes then start at offset 92.
    // For 0 bytes the span is the guard page alone, so data() points into it and any read faults.
    data_ = base_ + span_ - page_ - bytes;
  }
  ~guarded_source() { munmap(base_, span_); }
  std::uint8_t* data() { return data_; }

 private:
  std::size_t page_ = 0;
  std::size_t span_ = 0;
  std::uint8_t* base_ = nullptr;
  std::uint8_t* data_ = nullptr;
};

TEST_P(ConverterRoutes, WritesExactlyCountElementsAndReadsNoFurther) {
  const converter_case& c = *GetParam().c;
  constexpr std::size_t guard_bytes = 64;
  // An empty array, a single element, counts around one and two groups of eight, and a long run
  // that ends in an odd remainder.
  const std::uint64_t counts[] = {0, 1, 7, 8, 9, 15, 16, 17, 1001};
  const std::vector<std::uint32_t> pool = inputs_for(c.source);
  for (std::uint64_t n : counts) {
    SCOPED_TRACE("count " + std::to_string(n));
    std::vector<std::uint32_t> inputs(n);
    // The stride 7919 is prime and divides none of the pool sizes, so no pool entry repeats before
    // all have been used, and neighbouring elements are unlike each other.
    for (std::uint64_t i = 0; i < n; ++i) inputs[i] = pool[(i * 7919 + 3) % pool.size()];
    const std::vector<std::uint8_t> packed = pack(inputs, c.src_bytes);
    guarded_source src(packed.size());
    // An empty vector may have a null data pointer, which memcpy must not be given even for 0
    // bytes.
    if (!packed.empty()) std::memcpy(src.data(), packed.data(), packed.size());
    std::vector<std::uint8_t> dst(n * c.dst_bytes + guard_bytes, 0xA5);
    run_route(GetParam().r, c, src.data(), dst.data(), n);
    for (std::uint64_t i = 0; i < n; ++i) {
      ASSERT_EQ(unpack(dst.data(), i, c.dst_bytes), c.reference(inputs[i])) << "element " << i;
    }
    // A store of a whole vector for a partial tail would change these bytes. With count 0 this
    // covers the entire destination.
    for (std::size_t b = n * c.dst_bytes; b < dst.size(); ++b) ASSERT_EQ(dst[b], 0xA5) << "guard byte " << b;
  }
}

// Arrays of 4 MiB of output and more take the streaming-store loop when the destination is aligned
// to a whole block of output (16 bytes of halves, 32 bytes of floats), and the plain loop otherwise;
// both must give the same elements, NaNs included.
TEST_P(ConverterRoutes, LargeArraysOnAlignedAndUnalignedDestinations) {
  const converter_case& c = *GetParam().c;
  const std::vector<std::uint32_t> pool = inputs_for(c.source);
  // 13 elements beyond 4 MiB of output leave a tail after the last whole block. For halves n is
  // 2097152 + 13, larger than any pool, so every input appears.
  const std::uint64_t n = (std::uint64_t{4} << 20) / c.dst_bytes + 13;
  std::vector<std::uint32_t> inputs(n);
  for (std::uint64_t i = 0; i < n; ++i) inputs[i] = pool[(i * 7919 + 11) % pool.size()];
  const std::vector<std::uint8_t> src = pack(inputs, c.src_bytes);
  // Offset 0 is aligned for both block sizes, 16 only for the 16-byte one, and one element for
  // neither.
  for (std::size_t offset : {std::size_t{0}, std::size_t{16}, c.dst_bytes}) {
    SCOPED_TRACE("destination offset " + std::to_string(offset));
    constexpr std::size_t guard_bytes = 32;
    // Over-allocated so that the destination can start on a 32-byte boundary plus `offset`.
    std::vector<std::uint8_t> storage(n * c.dst_bytes + guard_bytes + 64 + offset, 0xA5);
    const std::size_t misalignment = reinterpret_cast<std::uintptr_t>(storage.data()) % 32;
    std::uint8_t* dst = storage.data() + (misalignment == 0 ? 0 : 32 - misalignment) + offset;
    run_route(GetParam().r, c, src.data(), dst, n);
    int reported = 0;
    for (std::uint64_t i = 0; i < n && reported < 5; ++i) {
      const std::uint32_t expected = c.reference(inputs[i]);
      const std::uint32_t got = unpack(dst, i, c.dst_bytes);
      if (got != expected) {
        ADD_FAILURE() << c.name << " element " << i << " of " << hex(inputs[i]) << ": got " << hex(got);
        ++reported;
      }
    }
    for (std::size_t b = 0; b < guard_bytes; ++b)
      ASSERT_EQ(dst[n * c.dst_bytes + b], 0xA5) << "guard byte " << b;
  }
}

std::vector<converter_param> all_params() {
  std::vector<converter_param> params;
  for (const converter_case& c : converter_cases) {
    for (route r : {route::as_processor_allows, route::kernel_directly, route::scalar_forced}) {
      // Leaves the combination out of the list, so it does not show up as a test that is skipped
      // on every machine.
      if (r == route::kernel_directly && c.kernel == nullptr) continue;
      params.push_back({&c, r});
    }
  }
  return params;
}

INSTANTIATE_TEST_SUITE_P(Converters, ConverterRoutes, ::testing::ValuesIn(all_params()),
                         [](const ::testing::TestParamInfo<converter_param>& info) {
                           // Joins converter and route, as in f32_to_i8_kernel, which is unique
                           // for each parameter.
                           return std::string(info.param.c->name) + "_" + route_name(info.param.r);
                         });

// Hand-worked values: what each converter must give, on every route.
struct worked_example {
  // Must equal a name in converter_cases; the test looks the row up by this text.
  const char* converter;
  std::uint32_t input;
  std::uint32_t expected;
};

// Inputs and results are raw bits. -128.5 truncates to -128 and gives 0x80, the same byte as 128,
// and 200.7 gives 200, 0xC8. 255 as a half has exponent field 22 and mantissa 0x3F8, which makes
// 0x5BF8.
const worked_example worked_examples[] = {
    {"f32_to_i8", std::bit_cast<std::uint32_t>(127.9f), 0x7F},
    {"f32_to_i8", std::bit_cast<std::uint32_t>(128.0f), 0x80},
    {"f32_to_i8", std::bit_cast<std::uint32_t>(-128.5f), 0x80},
    {"f32_to_i8", std::bit_cast<std::uint32_t>(300.0f), 0x2C},
    {"f32_to_i8", std::bit_cast<std::uint32_t>(3e9f), 0x00},
    {"f32_to_i8", 0x7FC00000u, 0x00},
    {"f32_to_i8", std::bit_cast<std::uint32_t>(200.7f), 0xC8},
    {"f32_to_i8", std::bit_cast<std::uint32_t>(-1.5f), 0xFF},
    {"f32_to_f16_clamped", std::bit_cast<std::uint32_t>(65504.0f), 0x7BFF},
    {"f32_to_f16_clamped", std::bit_cast<std::uint32_t>(65519.0f), 0x7BFF},
    {"f32_to_f16_clamped", std::bit_cast<std::uint32_t>(1e6f), 0x7BFF},
    {"f32_to_f16_clamped", std::bit_cast<std::uint32_t>(-1e6f), 0xFBFF},
    {"f32_to_f16_clamped", std::bit_cast<std::uint32_t>(INFINITY), 0x7BFF},
    {"f32_to_f16_clamped", std::bit_cast<std::uint32_t>(-INFINITY), 0xFBFF},
    // NaN stays NaN through the clamp on every route, so converted weights do not depend on the machine.
    {"f32_to_f16_clamped", 0x7FC00000u, 0x7E00},
    {"f32_to_f16_clamped", 0xFF800001u, 0xFC01},
    {"bf16_to_f16_clamped", 0x7FC0u, 0x7E00},
    {"f32_to_f16", std::bit_cast<std::uint32_t>(65520.0f), 0x7C00},
    {"f32_to_f16", std::bit_cast<std::uint32_t>(0x1p-25f), 0x0000},
    {"f32_to_f16", std::bit_cast<std::uint32_t>(0x3p-26f), 0x0001},
    {"f32_to_f16", 0x7F800001u, 0x7C01},
    {"f32_to_f16", 0x7FA00000u, 0x7D00},
    {"i32_to_f16_clamped", 16777217u, 0x7BFF},
    {"i32_to_f16_clamped", static_cast<std::uint32_t>(-70000), 0xFBFF},
    {"i32_to_f16_clamped", 2049u, 0x6800},
    {"u8_to_f16", 255u, 0x5BF8},
    {"f16_to_f32", 0x7C01u, 0x7F802000u},
    {"f16_to_f32", 0x0001u, 0x33800000u},
};

TEST(ConverterExamples, HandWorkedValuesOnEveryRoute) {
  for (const worked_example& e : worked_examples) {
    const converter_case* c = nullptr;
    for (const converter_case& candidate : converter_cases) {
      if (std::string(candidate.name) == e.converter) c = &candidate;
    }
    // Stops on a name that matches no converter, which would otherwise be a null dereference
    // below.
    ASSERT_NE(c, nullptr) << e.converter;
    for (route r : {route::as_processor_allows, route::kernel_directly, route::scalar_forced}) {
      if (r == route::kernel_directly && (c->kernel == nullptr || !kernels_run_here())) continue;
      // Four bytes hold the widest element on either side; only src_bytes of the input are copied
      // in.
      std::uint8_t src[4];
      std::uint8_t dst[4] = {};
      std::memcpy(src, &e.input, c->src_bytes);
      // A count of 1 is less than a full group of eight, so these values go through the handling
      // of a short remainder; the array tests cover the longer runs.
      run_route(r, *c, src, dst, 1);
      EXPECT_EQ(unpack(dst, 0, c->dst_bytes), e.expected)
          << e.converter << " of " << hex(e.input) << " on route " << route_name(r);
    }
  }
}

}  // namespace
}  // namespace inferium::host
