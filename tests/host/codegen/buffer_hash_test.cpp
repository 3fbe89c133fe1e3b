// The buffer hash against a bit-at-a-time ECMA-182 CRC-64 reference written here: every kernel
// class and multiplication form, the parallel split and each of its slices, the table-driven path
// used without generated code, and the errors.

#include "inferium/host/codegen/buffer_hash.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "inferium/core/errors.hpp"
#include "inferium/host/codegen/buffer_hash_kernel.hpp"

namespace inferium::host {
namespace {

// Low 64 bits of the generator polynomial. The x^64 term is implied: byte() shifts that bit out of
// the 64-bit state and XORs this value in its place.
constexpr std::uint64_t poly = 0x42f0e1eba9ea3693ULL;

// --- the reference: plain MSB-first CRC-64 with zero start value and no final XOR ---

struct bit_crc {
  std::uint64_t crc = 0;
  void byte(std::uint8_t b) {
    for (int bit = 7; bit >= 0; --bit) {
      // The message bit meets the state at the top, so the result is the message times x^64 mod P
      // and no 64 zero bits have to follow the message. 0 - top is zero or all ones, which selects
      // poly without a branch.
      const std::uint64_t top = (crc >> 63) ^ ((b >> bit) & 1u);
      crc = (crc << 1) ^ (poly & (0 - top));
    }
  }
  // The state carries over between calls, so a string may be fed in pieces; reference_hash relies
  // on this to feed the altered first block, then the rest, then the padding.
  void bytes(const std::uint8_t* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) byte(p[i]);
  }
};

std::uint64_t crc64_bitwise(const std::uint8_t* p, std::size_t n) {
  bit_crc c;
  c.bytes(p, n);
  return c.crc;
}

std::uint64_t crc64_bitwise(const std::vector<std::uint8_t>& v) { return crc64_bitwise(v.data(), v.size()); }

// First 16 bytes of the hashed string: zero padded, bytes 0-7 XOR 0xFF, bytes 8-15 XOR big-endian n.
std::array<std::uint8_t, 16> first_block(const std::uint8_t* p, std::uint64_t n) {
  std::array<std::uint8_t, 16> block{};
  for (std::uint64_t i = 0; i < 16; ++i) {
    // p is read only below n, so a null p with n = 0 is never dereferenced, and a short input
    // counts as zeros from its end to byte 15.
    const std::uint8_t b = i < n ? p[i] : 0;
    // For i = 15 the shift is 0 and for i = 8 it is 56, which gives n in big-endian order. With n
    // = 9, byte 8 keeps its data, since the top byte of n is 0, and byte 15 becomes 9. With n = 0
    // the block is eight 0xFF bytes and eight zeros.
    block[i] = static_cast<std::uint8_t>(b ^ (i < 8 ? 0xFF : static_cast<std::uint8_t>(n >> (8 * (15 - i)))));
  }
  return block;
}

// H: the padded, XORed string through the plain CRC.
std::uint64_t reference_hash(const std::uint8_t* p, std::uint64_t n) {
  bit_crc c;
  const auto block = first_block(p, n);
  c.bytes(block.data(), 16);
  // Up to 16 bytes, the first block already holds the whole input and its padding, so nothing more
  // is fed.
  if (n > 16) {
    c.bytes(p + 16, n - 16);
    // Pads the tail to a multiple of 16. For n = 21, five bytes follow the first block and i runs
    // from 5 to 15, adding 11 zeros for 32 bytes in total. A remainder of 0 adds nothing.
    for (std::uint64_t i = n % 16; i != 0 && i < 16; ++i) c.byte(0);
  }
  return c.crc;
}

std::uint64_t reference_hash(const std::string& s) {
  return reference_hash(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

// The same size and seed give the same bytes on each run, so a failing length can be reproduced.
// Whole words fill the buffer first, then the last n % 8 bytes take the low byte of one draw each.
std::vector<std::uint8_t> random_bytes(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<std::uint8_t> v(n);
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const std::uint64_t w = rng();
    std::memcpy(v.data() + i, &w, 8);
  }
  for (; i < n; ++i) v[i] = static_cast<std::uint8_t>(rng());
  return v;
}

// Memory whose last readable byte is followed by an inaccessible page, so that a read past a
// buffer placed at the end faults.
class guarded_bytes {
 public:
  explicit guarded_bytes(std::size_t capacity) {
    page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    // Rounds up to whole pages because protection works per page. With 4096-byte pages, a capacity
    // of 1024 gives 4096 readable bytes.
    readable_ = (capacity + page_ - 1) / page_ * page_;
    // One mapping covers the readable pages and the guard page, so the two are sure to be adjacent
    // and a single munmap releases both.
    void* p = mmap(nullptr, readable_ + page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::runtime_error("mmap failed");
    base_ = static_cast<std::uint8_t*>(p);
    mprotect(base_ + readable_, page_, PROT_NONE);
  }
  ~guarded_bytes() { munmap(base_, readable_ + page_); }
  // A copy would hold the same base_ and unmap it a second time.
  guarded_bytes(const guarded_bytes&) = delete;
  guarded_bytes& operator=(const guarded_bytes&) = delete;
  // n bytes copied so that they end right before the guard page.
  const std::uint8_t* place_at_end(const std::uint8_t* src, std::size_t n) {
    // n must not exceed the rounded capacity, or dst would fall before the mapping. For n = 0 the
    // result is the first byte of the guard page, so even a one-byte read of an empty input
    // faults. Each call overwrites the bytes placed by the one before.
    std::uint8_t* dst = base_ + readable_ - n;
    if (n > 0) std::memcpy(dst, src, n);
    return dst;
  }

 private:
  std::size_t page_ = 0;
  std::size_t readable_ = 0;
  std::uint8_t* base_ = nullptr;
};

// Holds an instruction-set mask for one scope. The destructor puts back the value the setter
// returned, so a failed ASSERT, which returns early, or an exception does not leave the mask in
// place for later tests.
class scoped_masked_ids {
 public:
  explicit scoped_masked_ids(std::uint32_t mask) : previous_(jit_isa_set_masked_ids(mask)) {}
  ~scoped_masked_ids() { jit_isa_set_masked_ids(previous_); }

 private:
  std::uint32_t previous_;
};

// An id is a bit position in the mask, so id 13 becomes 0x2000. Ids must stay below 32.
constexpr std::uint32_t id_bit(int id) { return std::uint32_t{1} << id; }

// --- kernel configurations ---

struct kernel_config {
  // Also used as the suffix of the parameterised test name, so it must be unique in the table and
  // hold only letters, digits and underscores.
  const char* name;
  bool avx512;
  bool vector_clmul;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the raw bytes
// of the struct.
void PrintTo(const kernel_config& c, std::ostream* os) { *os << c.name; }

const kernel_config kernel_configs[] = {
    {"avx512_vector_clmul", true, true},
    {"avx512_lane_clmul", true, false},
    {"avx2_vector_clmul", false, true},
    {"avx2_lane_clmul", false, false},
};

// Ids 3 and 12 are needed by every configuration; 5 is added for the avx512 ones and 13 for the
// vector multiplication form. Tests call this before building kernels, because the makers throw on
// a processor that lacks what they need.
bool config_runs_here(const kernel_config& c) {
  if (!jit_isa_supported(3) || !jit_isa_supported(12)) return false;
  if (c.avx512 && !jit_isa_supported(5)) return false;
  if (c.vector_clmul && !jit_isa_supported(13)) return false;
  return true;
}

buffer_hash_kernel_set make_config_kernels(const kernel_config& c) {
  // Hiding id 13 makes a processor that has it build the lane form too, so both forms can be
  // tested on one machine. The mask lasts until the four kernels in the return value are built;
  // they run later without it.
  const scoped_masked_ids mask(c.vector_clmul ? 0 : id_bit(13));
  const auto make = c.avx512 ? make_buffer_hash_kernel_avx512 : make_buffer_hash_kernel_avx2;
  // The initialisers are positional and must follow the member order of buffer_hash_kernel_set.
  return {make(buffer_hash_mode::whole_buffer), make(buffer_hash_mode::first_slice),
          make(buffer_hash_mode::other_slice), make(buffer_hash_mode::combine_and_tail)};
}

std::string hex(std::uint64_t v) {
  // Two characters for 0x, sixteen digits and the terminator make 19. The fixed width means two
  // texts are equal exactly when the values are, and a failure prints in hexadecimal.
  char text[19];
  std::snprintf(text, sizeof(text), "0x%016llx", static_cast<unsigned long long>(v));
  return text;
}

// --- the reference itself ---

TEST(BufferHashReference, MatchesPublishedAndWorkedValues) {
  // The usual CRC check string. It goes first through the plain CRC and then through the padded
  // hash, so a fault in the bit loop can be told from one in the first-block rule.
  const std::string check = "123456789";
  EXPECT_EQ(hex(crc64_bitwise(reinterpret_cast<const std::uint8_t*>(check.data()), check.size())),
            hex(0x6c40df5f0b497347ULL));
  EXPECT_EQ(hex(reference_hash("")), hex(0x393ba92017037a68ULL));
  EXPECT_EQ(hex(reference_hash(check)), hex(0xed9fc640677032adULL));
  // 32 bytes take the branch beyond the first block with no padding, as 32 % 16 is 0.
  std::vector<std::uint8_t> counting(32);
  for (int i = 0; i < 32; ++i) counting[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(hex(reference_hash(counting.data(), 32)), hex(0x17225e9858024bfbULL));
}

// --- constants ---

// x^k mod P by repeated multiplication by x.
std::uint64_t x_power(unsigned k) {
  // r starts as x^0. After 63 steps only the top bit is set, and step 64 shifts it out and leaves
  // poly, which is x^64 mod P.
  std::uint64_t r = 1;
  for (unsigned i = 0; i < k; ++i) r = (r >> 63) != 0 ? (r << 1) ^ poly : r << 1;
  return r;
}

TEST(BufferHashConstants, FoldTableMaskAndReductionConstants) {
  struct entry {
    std::uint64_t lo, hi;
  };
  // Worked out by hand with polynomial arithmetic: lo = x^(8d) mod P, hi = x^(8d+64) mod P, d = 16(j+1).
  const entry worked[8] = {
      {0x05f5c3c7eb52fab6ULL, 0x4eb938a7d257740eULL}, {0x571bee0a227ef92bULL, 0x44bef2a201b5200cULL},
      {0x54819d8713758b2cULL, 0x4a6b90073eb0af5aULL}, {0x5f6843ca540df020ULL, 0xddf4b6981205b83fULL},
      {0x097c516e98bd2e73ULL, 0x0b76477b31e22e7bULL}, {0x9af04e1eff82d0ddULL, 0x6e82e609297f8fe8ULL},
      {0xe464f4df5fb60ac1ULL, 0xb649c5b35a759cf2ULL}, {0x05cf79dea9ac37d6ULL, 0x001067e571d7d5c2ULL}};
  for (unsigned j = 0; j < 8; ++j) {
    // d is the fold distance in bytes. j = 0 gives 16, so lo is x^128 and hi is x^192; j = 7 gives
    // 128, so lo is x^1024 and hi is x^1088.
    const unsigned d = 16 * (j + 1);
    EXPECT_EQ(hex(crc64_fold_table[j].lo), hex(x_power(8 * d))) << j;
    EXPECT_EQ(hex(crc64_fold_table[j].hi), hex(x_power(8 * d + 64))) << j;
    // The second pair of checks does not depend on x_power, so a mistake there cannot hide a
    // matching mistake in the table.
    EXPECT_EQ(hex(crc64_fold_table[j].lo), hex(worked[j].lo)) << j;
    EXPECT_EQ(hex(crc64_fold_table[j].hi), hex(worked[j].hi)) << j;
  }
  // The same power as the lo of entry 0, so the two constants must change together.
  EXPECT_EQ(crc64_k128, x_power(128));
  // MU is the low half of q = floor(x^128 / P) exactly when (x^64 + MU) * P = x^128 + r with deg r < 64:
  // the product is x^128 + x^64 (MU ^ p) + MU * p, so the high half of MU * p must equal MU ^ p.
  std::uint64_t product_hi = 0;
  for (int bit = 0; bit < 64; ++bit) {
    // Bit b of MU adds poly << b to the carry-less product, and the part of that above bit 63 is
    // poly >> (64 - b). Bit 0 adds nothing there and needs its own case, since a shift by 64 is
    // undefined.
    if ((crc64_mu >> bit) & 1u) product_hi ^= bit == 0 ? 0 : poly >> (64 - bit);
  }
  EXPECT_EQ(hex(product_hi), hex(crc64_mu ^ poly));
  // The mask reverses the 16 bytes of a lane: position 0 takes byte 15. The CRC string is
  // big-endian while a stored lane has its lowest byte first.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(lane_shuffle_mask[i], 15 - i);
}

// --- every length through each kernel configuration ---

class BufferHashKernels : public ::testing::TestWithParam<kernel_config> {};

TEST_P(BufferHashKernels, EveryLengthUpTo1024EndingAtAGuardPage) {
  const kernel_config& c = GetParam();
  // GTEST_SKIP returns from the test body, so no kernel is built on a processor that cannot run
  // it.
  if (!config_runs_here(c)) GTEST_SKIP() << "processor lacks " << c.name;
  const buffer_hash_kernel_set kernels = make_config_kernels(c);
  const std::vector<std::uint8_t> bytes = random_bytes(1024, 7);
  guarded_bytes guarded(1024);
  for (std::size_t n = 0; n <= 1024; ++n) {
    // The end is fixed at the guard page and the start moves with n, so the sweep also covers
    // every start alignment. Reading a whole vector over a short tail would fault here.
    const std::uint8_t* p = guarded.place_at_end(bytes.data(), n);
    ASSERT_EQ(hex(hash_with_kernels(kernels, p, n)), hex(reference_hash(bytes.data(), n)))
        << c.name << " n=" << n;
  }
  // Unaligned starts of the same lengths, away from any page end.
  std::vector<std::uint8_t> shifted(1024 + 3);
  for (std::size_t offset = 1; offset <= 3; ++offset) {
    std::memcpy(shifted.data() + offset, bytes.data(), 1024);
    // 7 shares no factor with 64, so these 147 lengths still reach every remainder modulo 64, the
    // widest vector.
    for (std::size_t n = 0; n <= 1024; n += 7) {
      ASSERT_EQ(hex(hash_with_kernels(kernels, shifted.data() + offset, n)),
                hex(reference_hash(bytes.data(), n)))
          << c.name << " offset=" << offset << " n=" << n;
    }
  }
}

TEST_P(BufferHashKernels, KernelsOfASetShareClassAndMultiplicationForm) {
  const kernel_config& c = GetParam();
  if (!config_runs_here(c)) GTEST_SKIP() << "processor lacks " << c.name;
  const buffer_hash_kernel_set kernels = make_config_kernels(c);
  for (const auto* k :
       {&kernels.whole_buffer, &kernels.first_slice, &kernels.other_slice, &kernels.combine_and_tail}) {
    // hash_with_kernels passes partial results from one kernel of the set to another, so all four
    // must agree on the vector width.
    EXPECT_EQ((*k)->vector_bytes, c.avx512 ? 64u : 32u);
    EXPECT_EQ((*k)->vector_clmul, c.vector_clmul);
    EXPECT_NE((*k)->entry(), nullptr);
    // The register pool lives only while the code is generated; the kernel's handles are dead now.
    EXPECT_EQ((*k)->register_pool, nullptr);
    EXPECT_FALSE((*k)->src_reg.usable());
  }
  EXPECT_EQ(kernels.whole_buffer->mode, buffer_hash_mode::whole_buffer);
  EXPECT_EQ(kernels.combine_and_tail->mode, buffer_hash_mode::combine_and_tail);
}

// Reverse of the 16 bytes of a stored lane: its 128-bit polynomial as a big-endian string.
std::vector<std::uint8_t> lane_as_string(const std::uint8_t* lane) {
  std::vector<std::uint8_t> s(16);
  // Byte 15 of the stored lane is the first byte of the string, because bit_crc takes the highest
  // power first.
  for (int i = 0; i < 16; ++i) s[i] = lane[15 - i];
  return s;
}

TEST_P(BufferHashKernels, EachSliceHoldsItsBlocksAndTheCombineGivesTheWholeHash) {
  const kernel_config& c = GetParam();
  if (!config_runs_here(c)) GTEST_SKIP() << "processor lacks " << c.name;
  const buffer_hash_kernel_set kernels = make_config_kernels(c);
  const std::uint64_t vlen = c.avx512 ? 64 : 32;
  const std::uint64_t lanes = vlen / 16;
  // The last count makes each slice 0x20000 bytes, which is 2048 blocks of 64 or 4096 of 32, so n
  // is 0x40000 plus the tail.
  for (std::uint64_t blocks :
       {std::uint64_t{1}, std::uint64_t{2}, std::uint64_t{3}, std::uint64_t{97}, 0x20000 / vlen}) {
    const std::uint64_t chunk = blocks * vlen;
    // Tails on both sides of a 16-byte lane, and the longest one that is still short of another
    // block for each of the two slices: 127 bytes for 64-byte vectors, 63 for 32-byte ones.
    for (std::uint64_t tail : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{15}, std::uint64_t{16},
                               std::uint64_t{17}, 2 * vlen - 1}) {
      const std::uint64_t n = 2 * chunk + tail;
      const std::vector<std::uint8_t> bytes = random_bytes(n, n);
      // Room for two slices of the widest vector. The 32-byte kernels fill only the first 64
      // bytes.
      alignas(64) std::uint8_t partials[128] = {};
      for (std::uint64_t i = 0; i < 2; ++i) {
        // Slice i starts at block i and stores one vector at partials + i * vlen. The partials
        // input is 0 because a slice only produces them. chunk is the slice's own share, while n
        // is the whole length that the first block is XORed with.
        buffer_hash_kernel_args args{reinterpret_cast<std::uint64_t>(bytes.data() + i * vlen),
                                     reinterpret_cast<std::uint64_t>(partials + i * vlen),
                                     reinterpret_cast<std::uint64_t>(crc64_fold_table),
                                     0,
                                     chunk,
                                     n,
                                     2};
        (i == 0 ? kernels.first_slice : kernels.other_slice)->run_kernel(args);
      }
      // The bitwise check of each lane is slow, so the two large block counts get it only with an
      // empty tail. The combined hash below is compared for every pair.
      if (tail == 0 || blocks <= 3) {
        // Lane l of slice i: the lanes l of blocks i, i+2, ..., each 2*VLEN bytes before the next.
        const auto first = first_block(bytes.data(), n);
        for (std::uint64_t i = 0; i < 2; ++i) {
          for (std::uint64_t l = 0; l < lanes; ++l) {
            bit_crc expected;
            for (std::uint64_t j = 0; j < blocks; ++j) {
              const std::uint8_t* lane = bytes.data() + (2 * j + i) * vlen + 16 * l;
              // Only lane 0 of the first block of slice 0 carries the 0xFF and length XOR; every
              // other lane is compared with the raw bytes.
              expected.bytes(i == 0 && j == 0 && l == 0 ? first.data() : lane, 16);
              if (j + 1 < blocks) {
                // The zeros stand for the bytes of other lanes and keep each lane at its power of
                // x. With vlen 32 and two blocks the string is 16 bytes, 48 zeros and 16 bytes.
                // None follow the last lane, since the partial is aligned to it.
                for (std::uint64_t z = 0; z < 2 * vlen - 16; ++z) expected.byte(0);
              }
            }
            // A partial is a 128-bit value that is only congruent to the lane's string mod P, so
            // the CRCs are compared and not the stored bytes.
            ASSERT_EQ(hex(crc64_bitwise(lane_as_string(partials + i * vlen + 16 * l))), hex(expected.crc))
                << c.name << " blocks=" << blocks << " slice=" << i << " lane=" << l;
          }
        }
      }
      std::uint64_t result = 0;
      // Takes the bytes after both slices along with the partials. For tail 0 the source points
      // just past the buffer and its length is 0.
      buffer_hash_kernel_args combine{reinterpret_cast<std::uint64_t>(bytes.data() + 2 * chunk),
                                      reinterpret_cast<std::uint64_t>(&result),
                                      reinterpret_cast<std::uint64_t>(crc64_fold_table),
                                      reinterpret_cast<std::uint64_t>(partials),
                                      tail,
                                      n,
                                      1};
      kernels.combine_and_tail->run_kernel(combine);
      ASSERT_EQ(hex(result), hex(reference_hash(bytes.data(), n)))
          << c.name << " blocks=" << blocks << " tail=" << tail;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Classes, BufferHashKernels, ::testing::ValuesIn(kernel_configs),
                         [](const ::testing::TestParamInfo<kernel_config>& info) { return info.param.name; });

// --- the table-driven path ---

TEST(BufferHashFallback, EveryLengthUpTo1024) {
  const std::vector<std::uint8_t> bytes = random_bytes(1024, 11);
  guarded_bytes guarded(1024);
  const scoped_masked_ids no_avx2(id_bit(3));
  // Without this the loop could pass while running generated code and never reach the tables.
  ASSERT_FALSE(buffer_hash_uses_generated_code());
  for (std::size_t n = 0; n <= 1024; ++n) {
    const std::uint8_t* p = guarded.place_at_end(bytes.data(), n);
    ASSERT_EQ(hex(compute_buffer_hash(p, n)), hex(reference_hash(bytes.data(), n))) << n;
    ASSERT_EQ(hex(portable_buffer_hash(p, n)), hex(reference_hash(bytes.data(), n))) << n;
  }
}

TEST(BufferHashFallback, ProcessorWithoutCarrylessMultiplicationHashesWithoutGeneratedCode) {
  const scoped_masked_ids no_clmul(id_bit(12));
  EXPECT_FALSE(buffer_hash_uses_generated_code());
  // More than 0x40000 bytes, so a large buffer is also hashed without generated code.
  const std::vector<std::uint8_t> bytes = random_bytes(300000, 5);
  EXPECT_EQ(hex(compute_buffer_hash(bytes.data(), bytes.size())),
            hex(reference_hash(bytes.data(), bytes.size())));
  EXPECT_EQ(hex(compute_buffer_hash("123456789", 9)), hex(0xed9fc640677032adULL));
  // The kernels themselves still refuse to be built there.
  const auto kernel_error = [](auto make) {
    try {
      make(buffer_hash_mode::whole_buffer);
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    // Returned when the maker succeeds, so the search for the message fails and the test does not
    // pass by accident.
    return std::string("<no error>");
  };
  EXPECT_NE(kernel_error(make_buffer_hash_kernel_avx2).find("carry-less multiplication"), std::string::npos);
  EXPECT_NE(kernel_error(make_buffer_hash_kernel_avx512).find("carry-less multiplication"),
            std::string::npos);
}

// --- large buffers on every path ---

TEST(BufferHashLarge, RandomLengthsUpTo64MiBOnEveryPath) {
  std::mt19937_64 rng(2024);
  // One byte below 0x40000, exactly at it, and 33 above, which leaves two whole lanes and one
  // byte; then the full 64 MiB.
  std::vector<std::uint64_t> lengths = {0x3ffff, 0x40000, 0x40000 + 33, 64ull << 20};
  // The remainder keeps random lengths from 0x40000 up to just below 24 MiB. The fixed seed gives
  // the same ones each time.
  for (int i = 0; i < 3; ++i) lengths.push_back(0x40000 + rng() % ((24ull << 20) - 0x40000));
  std::vector<buffer_hash_kernel_set> sets;
  std::vector<const char*> names;
  for (const kernel_config& c : kernel_configs) {
    // sets and names grow together, so index s names the kernels that failed. Both may stay empty,
    // and then only the public and portable entries are checked.
    if (!config_runs_here(c)) continue;
    sets.push_back(make_config_kernels(c));
    names.push_back(c.name);
  }
  const std::vector<std::uint8_t> bytes = random_bytes(64ull << 20, 99);
  for (std::uint64_t n : lengths) {
    // The buffer starts at an odd address for some lengths.
    const std::uint8_t* p = bytes.data() + (n % 2 == 0 ? 0 : bytes.size() - n);
    const std::string expected = hex(reference_hash(p, n));
    for (std::size_t s = 0; s < sets.size(); ++s)
      EXPECT_EQ(hex(hash_with_kernels(sets[s], p, n)), expected) << names[s] << " n=" << n;
    EXPECT_EQ(hex(compute_buffer_hash(p, n)), expected) << n;
    EXPECT_EQ(hex(portable_buffer_hash(p, n)), expected) << n;
  }
}

// --- the entry ---

TEST(ComputeBufferHash, TestVectorsAndEqualBytesAtOtherAddresses) {
  // A null address is valid as long as the count is 0.
  EXPECT_EQ(hex(compute_buffer_hash(nullptr, 0)), hex(0x393ba92017037a68ULL));
  EXPECT_EQ(hex(compute_buffer_hash("123456789", 9)), hex(0xed9fc640677032adULL));
  const std::vector<std::uint8_t> a = random_bytes(5000, 3);
  std::vector<std::uint8_t> b(a.size() + 5);
  std::memcpy(b.data() + 5, a.data(), a.size());
  EXPECT_EQ(compute_buffer_hash(a.data(), a.size()), compute_buffer_hash(b.data() + 5, a.size()));
  // A buffer and the same buffer zero padded to the next 16 differ only through the byte count.
  std::vector<std::uint8_t> padded(a.begin(), a.begin() + 21);
  padded.resize(32, 0);
  // The two strings differ only in byte 15 of the first block, by 21 XOR 32. A difference that
  // spans fewer than 64 bits cannot vanish in this CRC, so the hashes are certain to differ.
  EXPECT_NE(compute_buffer_hash(a.data(), 21), compute_buffer_hash(padded.data(), 32));
}

TEST(ComputeBufferHash, NullAddressWithBytesIsRefused) {
  try {
    compute_buffer_hash(nullptr, 12);
    FAIL() << "no error";
  } catch (const std::exception& e) {
    const std::string text = e.what();
    EXPECT_NE(text.find("12 bytes at a null address"), std::string::npos) << text;
  }
  // The table-driven path must refuse a null address as well, here with the smallest nonzero
  // count.
  const scoped_masked_ids no_avx2(id_bit(3));
  EXPECT_THROW(compute_buffer_hash(nullptr, 1), std::exception);
}

TEST(ComputeBufferHash, ThreadsHashAtOnce) {
  const std::vector<std::uint8_t> bytes = random_bytes(1 << 20, 17);
  const std::uint64_t expected = reference_hash(bytes.data(), bytes.size());
  std::vector<std::thread> threads;
  // Sized before the threads start, so the vector never moves and each thread writes only its own
  // element without a lock.
  std::vector<std::uint64_t> results(6, 0);
  for (std::size_t t = 0; t < results.size(); ++t) {
    // t is copied because the loop goes on changing it; the rest is captured by reference and must
    // outlive the joins.
    threads.emplace_back([&, t] {
      // Even threads hash 1 MiB and odd ones 1000 bytes, so long and short calls overlap.
      const std::uint64_t n = t % 2 == 0 ? bytes.size() : 1000;
      for (int i = 0; i < 8; ++i) results[t] = compute_buffer_hash(bytes.data(), n);
    });
  }
  for (auto& th : threads) th.join();
  for (std::size_t t = 0; t < results.size(); ++t) {
    EXPECT_EQ(results[t], t % 2 == 0 ? expected : reference_hash(bytes.data(), 1000)) << t;
  }
}

TEST(BufferHashKernel, UnknownModeIsRefused) {
  // On a processor without these the maker could fail for that reason, and the message would not
  // be the one about the mode.
  if (!jit_isa_supported(3) || !jit_isa_supported(12)) GTEST_SKIP();
  try {
    make_buffer_hash_kernel_avx2(static_cast<buffer_hash_mode>(7));
    FAIL() << "no error";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("unknown buffer-hash kernel mode 7"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace inferium::host
