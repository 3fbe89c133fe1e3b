// The weights file writer: half-precision conversion, shared identical blocks, offsets relative
// to the writer's start, and the hash-only form.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <sstream>
#include <vector>

#include "inferium/core/errors.hpp"
#include "inferium/core/float16.hpp"
#include "inferium/host/codegen/buffer_hash.hpp"
#include "inferium/transformations/steps/content_hash.hpp"
#include "inferium/transformations/xml/weights_writer.hpp"

namespace inferium::transformations {
namespace {

// Half bit patterns worked out by hand: sign, 5 exponent bits (bias 15), 10 fraction bits.
struct f64_case {
  double value;
  std::uint16_t bits;
};

TEST(WeightsWriter, F64ToHalfFlushesTinyValuesAndClampsLargeOnes) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<f64_case> cases = {
      {1e-9, 0x0000},
      {-1e-9, 0x0000},
      {70000.0, 0x7BFF},
      {-inf, 0xFBFF},
      {inf, 0x7BFF},
      {0.0, 0x0000},
      {-0.0, 0x8000},
      {1.0, 0x3C00},
      {-2.0, 0xC000},
      {65504.0, 0x7BFF},
      {-65504.0, 0xFBFF},
      {0.5, 0x3800},
      {std::ldexp(1.0, -24), 0x0001},
      {1.0 + 1.0 / 2048, 0x3C00},
      {1.0 + 3.0 / 2048, 0x3C02},
  };
  for (const f64_case& c : cases) {
    const std::vector<std::uint16_t> out = compress_to_f16(&c.value, sizeof(double), core::element_type_f64);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], c.bits) << c.value;
  }
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::uint16_t nan_bits = compress_to_f16(&nan, 8, core::element_type_f64)[0];
  EXPECT_EQ(nan_bits & 0x7C00, 0x7C00);
  EXPECT_NE(nan_bits & 0x03FF, 0);
}

TEST(WeightsWriter, F32ToHalfClampsToTheLargestFiniteHalf) {
  const std::vector<float> values = {1e6f, -1e6f, 1.0f, 65504.0f, -0.25f};
  const std::vector<std::uint16_t> expected = {0x7BFF, 0xFBFF, 0x3C00, 0x7BFF, 0xB400};
  EXPECT_EQ(compress_to_f16(values.data(), values.size() * 4, core::element_type_f32), expected);
}

TEST(WeightsWriter, HalfPrecisionIsRefusedForOtherTypesAndPartialElements) {
  const std::vector<std::int32_t> ints = {1, 2};
  EXPECT_THROW(compress_to_f16(ints.data(), 8, core::element_type_i32), core::general_error);
  const std::vector<float> floats = {1, 2};
  EXPECT_THROW(compress_to_f16(floats.data(), 6, core::element_type_f32), core::check_failure_error);
  std::ostringstream out;
  weights_writer w(out, true);
  std::uint64_t written = 0;
  EXPECT_THROW(w.append(ints.data(), 8, written, true, core::element_type_i32), core::general_error);
}

TEST(WeightsWriter, IdenticalBlocksAreStoredOnceAndOffsetsCountFromTheStart) {
  std::ostringstream out;
  out << std::string(100, 'x');
  weights_writer w(out, true);
  const std::vector<float> a = {1, 2, 3, 4};
  const std::vector<float> b = a;
  const std::vector<float> c = {1, 2, 3, 5};
  std::uint64_t written = 0;
  EXPECT_EQ(w.append(a.data(), 16, written, false, core::element_type_f32), 0u);
  EXPECT_EQ(written, 16u);
  EXPECT_EQ(w.append(b.data(), 16, written, false, core::element_type_f32), 0u);
  EXPECT_EQ(w.append(c.data(), 16, written, false, core::element_type_f32), 16u);
  // The same bytes marked for half precision make a block of their own, of half the size.
  EXPECT_EQ(w.append(a.data(), 16, written, true, core::element_type_f32), 32u);
  EXPECT_EQ(written, 8u);
  const std::string bytes = out.str();
  ASSERT_EQ(bytes.size(), 100u + 16 + 16 + 8);
  EXPECT_EQ(std::memcmp(bytes.data() + 100, a.data(), 16), 0);
  EXPECT_EQ(std::memcmp(bytes.data() + 116, c.data(), 16), 0);
  const std::uint16_t halves[] = {0x3C00, 0x4000, 0x4200, 0x4400};
  EXPECT_EQ(std::memcmp(bytes.data() + 132, halves, 8), 0);
}

// Large blocks are told apart by every byte: one that differs from an earlier one only at a byte
// between the first and last 512, and between any two evenly spaced ones, is written again, while
// an equal copy in another buffer is shared.
TEST(WeightsWriter, LargeBlocksDifferingAtOneInnerByteAreKeptApart) {
  std::ostringstream out;
  weights_writer w(out, true);
  std::vector<unsigned char> a(1 << 16);
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<unsigned char>(i * 131 + 7);
  const std::vector<unsigned char> copy = a;
  std::vector<unsigned char> odd = a;
  odd[a.size() / 2 + 1] ^= 0x40;
  std::uint64_t written = 0;
  EXPECT_EQ(w.append(a.data(), a.size(), written, false, core::element_type_u8), 0u);
  EXPECT_EQ(w.append(odd.data(), odd.size(), written, false, core::element_type_u8), a.size());
  EXPECT_EQ(w.append(copy.data(), copy.size(), written, false, core::element_type_u8), 0u);
  const std::string bytes = out.str();
  ASSERT_EQ(bytes.size(), 2 * a.size());
  EXPECT_EQ(std::memcmp(bytes.data(), a.data(), a.size()), 0);
  EXPECT_EQ(std::memcmp(bytes.data() + a.size(), odd.data(), odd.size()), 0);
}

// Blocks whose written bytes (and so hashes) are equal but whose sources differ in length are
// kept apart, and the shorter source is never read past its end.
TEST(WeightsWriter, EqualHashesOfSourcesOfDifferentLengthsAreNeverMerged) {
  std::ostringstream out;
  weights_writer w(out, true);
  const std::vector<float> f32 = {1.0f, 2.0f};
  const std::vector<double> f64 = {1.0, 2.0};
  const std::uint16_t f16[] = {0x3C00, 0x4000};
  std::uint64_t written = 0;
  EXPECT_EQ(w.append(f16, 4, written, false, core::element_type_f16), 0u);
  EXPECT_EQ(w.append(f32.data(), 8, written, true, core::element_type_f32), 4u);
  EXPECT_EQ(w.append(f64.data(), 16, written, true, core::element_type_f64), 8u);
  EXPECT_EQ(written, 4u);
  EXPECT_EQ(out.str().size(), 12u);
  // A repeat of the f64 block is found again.
  const std::vector<double> again = f64;
  EXPECT_EQ(w.append(again.data(), 16, written, true, core::element_type_f64), 8u);
}

TEST(WeightsWriter, WithoutSharingEveryBlockIsWritten) {
  std::ostringstream out;
  weights_writer w(out, false);
  const std::int32_t v[] = {5, 6};
  std::uint64_t written = 0;
  EXPECT_EQ(w.append(v, 8, written, false, core::element_type_i32), 0u);
  EXPECT_EQ(w.append(v, 8, written, false, core::element_type_i32), 8u);
  EXPECT_EQ(w.append_unshared(v, 0, written, false, core::element_type_i32), 16u);
  EXPECT_EQ(out.str().size(), 16u);
}

TEST(WeightsWriter, HashOnlyWritesEightBytesPerNewBlock) {
  weights_hash_sink sink;
  std::ostream out(&sink);
  weights_writer w(out, true);
  ASSERT_TRUE(w.hash_only());
  const std::vector<std::uint8_t> a(1000, 7), b(3, 1);
  std::uint64_t written = 0;
  EXPECT_EQ(w.append(a.data(), a.size(), written, false, core::element_type_u8), 0u);
  EXPECT_EQ(written, 1000u);
  EXPECT_EQ(w.append(b.data(), b.size(), written, false, core::element_type_u8), 8u);
  const std::uint64_t after_two = sink.state();
  EXPECT_EQ(w.append(a.data(), a.size(), written, false, core::element_type_u8), 0u);
  EXPECT_EQ(w.position(), 16u);
  EXPECT_EQ(sink.state(), after_two);
  const std::uint64_t expected = hash_combine64(hash_combine64(0, content_hash64(a.data(), a.size())),
                                                content_hash64(b.data(), b.size()));
  out.flush();
  EXPECT_EQ(sink.state(), expected);
}

// Over a replay sink nothing is written: held blocks are remembered where they lie, other bytes
// copied, and the replay writes the bytes a plain stream would have received, in order.
TEST(WeightsWriter, ReplaySinkWritesTheSameBytesLater) {
  weights_replay_sink sink;
  std::ostream out(&sink);
  weights_writer w(out, true);
  auto held = std::make_shared<std::vector<float>>(std::vector<float>{1, 2, 3, 4});
  const std::int32_t loose[] = {5, 6};
  std::uint64_t written = 0;
  EXPECT_EQ(w.append(held->data(), 16, written, false, core::element_type_f32, held), 0u);
  EXPECT_EQ(w.append(loose, 8, written, false, core::element_type_i32), 16u);
  EXPECT_EQ(w.append_unshared(loose, 4, written, false, core::element_type_i32), 24u);
  EXPECT_EQ(w.append(held->data(), 16, written, true, core::element_type_f32, held), 28u);
  EXPECT_EQ(written, 8u);
  EXPECT_EQ(w.append(held->data(), 16, written, false, core::element_type_f32, held), 0u);
  EXPECT_EQ(w.append(held->data(), 0, written, false, core::element_type_f32, held), 36u);
  out.put('z');
  EXPECT_EQ(sink.count(), 37u);
  EXPECT_EQ(out.tellp(), std::streampos(37));
  // The held memory lives as long as the sink needs it.
  const std::weak_ptr<std::vector<float>> watch = held;
  held.reset();
  ASSERT_FALSE(watch.expired());
  for (int round = 0; round < 2; ++round) {
    std::ostringstream replayed;
    sink.replay(replayed);
    const std::string bytes = replayed.str();
    ASSERT_EQ(bytes.size(), 37u);
    const float floats[] = {1, 2, 3, 4};
    const std::uint16_t halves[] = {0x3C00, 0x4000, 0x4200, 0x4400};
    EXPECT_EQ(std::memcmp(bytes.data(), floats, 16), 0);
    EXPECT_EQ(std::memcmp(bytes.data() + 16, loose, 8), 0);
    EXPECT_EQ(std::memcmp(bytes.data() + 24, loose, 4), 0);
    EXPECT_EQ(std::memcmp(bytes.data() + 28, halves, 8), 0);
    EXPECT_EQ(bytes[36], 'z');
  }
}

// Deduplication and the hash-only form key blocks by the host buffer hash of the bytes written:
// a compressed block by its half-precision bytes, a repeated block not at all.
TEST(WeightsWriter, HashOnlyBlocksCarryTheHostBufferHash) {
  weights_hash_sink sink;
  std::ostream out(&sink);
  weights_writer w(out, true);
  ASSERT_TRUE(w.hash_only());
  const std::vector<std::int32_t> ints = {1, -2, 3, 0x7fffffff, 5};
  const std::vector<float> floats = {0.5f, -2.0f, 1e6f};
  // The half patterns of 0.5, -2 and 1e6 (clamped to 65504), worked out by hand.
  const std::vector<std::uint16_t> halves = {0x3800, 0xC000, 0x7BFF};
  std::uint64_t written = 0;
  EXPECT_EQ(w.append(ints.data(), 20, written, false, core::element_type_i32), 0u);
  EXPECT_EQ(w.append(floats.data(), 12, written, true, core::element_type_f32), 8u);
  EXPECT_EQ(written, 6u);
  EXPECT_EQ(w.append(ints.data(), 20, written, false, core::element_type_i32), 0u);
  EXPECT_EQ(w.append(ints.data(), 3, written, false, core::element_type_u8), 16u);
  out.flush();
  std::uint64_t expected = 0;
  expected = hash_combine64(expected, host::compute_buffer_hash(ints.data(), 20));
  expected = hash_combine64(expected, host::compute_buffer_hash(halves.data(), 6));
  expected = hash_combine64(expected, host::compute_buffer_hash(ints.data(), 3));
  EXPECT_EQ(sink.state(), expected);
}

// The mixing rule, checked against values computed by hand from its definition.
TEST(ContentHash, CombineMatchesWorkedValues) {
  EXPECT_EQ(hash_combine64(0, 0), 0xe6546b64ULL);
  EXPECT_EQ(hash_combine64(hash_combine64(0, 1), 2), 0x2ec71ff6f0486f3cULL);
}

TEST(ContentHash, EveryByteAndTheLengthCount) {
  std::vector<unsigned char> bytes(37);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 7 + 1);
  const std::uint64_t base = content_hash64(bytes.data(), bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::vector<unsigned char> changed = bytes;
    changed[i] ^= 0x01;
    EXPECT_NE(content_hash64(changed.data(), changed.size()), base) << i;
  }
  const std::vector<unsigned char> zeros(16, 0);
  EXPECT_NE(content_hash64(zeros.data(), 8), content_hash64(zeros.data(), 16));
  EXPECT_NE(content_hash64(zeros.data(), 0), content_hash64(zeros.data(), 1));
}

}  // namespace
}  // namespace inferium::transformations
