// Instruction-set checks over synthetic feature sets, the generator base's width choice, its loop
// and element-copy emitters run as real code, and the register pool's allocation and errors.

#include <gtest/gtest.h>

#include <array>

#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "inferium/core/errors.hpp"
#include "inferium/host/codegen/jit_generator_base.hpp"
#include "inferium/host/codegen/jit_register_pool.hpp"

namespace inferium::host {
namespace {

using f = jit_cpu_feature;

jit_cpu_feature_set features_of(std::initializer_list<jit_cpu_feature> list) {
  jit_cpu_feature_set set = 0;
  for (jit_cpu_feature feature : list) set |= jit_feature_bit(feature);
  return set;
}

const jit_cpu_feature_set everything =
    features_of({f::sse42, f::avx, f::avx2, f::avx512f, f::avx512bw, f::avx512vl, f::avx512dq, f::avx512cd,
                 f::avx512er, f::avx512pf, f::avx512_4fmaps, f::avx512_4vnniw, f::avx512_vnni, f::avx512_bf16,
                 f::avx512_vpopcntdq, f::f16c, f::pclmulqdq, f::vpclmulqdq});

jit_cpu_feature_set without(jit_cpu_feature_set set, jit_cpu_feature feature) {
  return set & ~jit_feature_bit(feature);
}

TEST(JitIsaSupported, IdsAgainstFeatureSets) {
  struct row {
    jit_cpu_feature_set features;
    int id;
    bool expected;
  };
  const jit_cpu_feature_set avx512_no_bw =
      features_of({f::avx, f::avx2, f::avx512f, f::avx512vl, f::avx512dq});
  const row rows[] = {
      {0, 0, true},
      {0, 1, false},
      {everything, 14, false},
      {everything, 100, false},
      {everything, -1, false},
      {features_of({f::sse42}), 1, true},
      {features_of({f::avx}), 2, true},
      {features_of({f::avx2}), 3, false},  // AVX2 counts only with AVX
      {features_of({f::avx, f::avx2}), 3, true},
      {avx512_no_bw, 4, true},
      {avx512_no_bw, 5, false},
      {features_of({f::avx512f, f::avx512bw, f::avx512vl, f::avx512dq}), 5, true},
      {without(everything, f::avx512_vnni), 6, false},
      {without(everything, f::avx512bw), 6, false},
      {everything, 6, true},
      {features_of({f::avx512f, f::avx512cd, f::avx512er, f::avx512pf}), 7, true},
      {without(everything, f::avx512er), 7, false},
      {without(everything, f::avx512pf), 8, false},  // through id 7
      {without(everything, f::avx512_4vnniw), 8, false},
      {everything, 8, true},
      {without(everything, f::avx512_vnni), 9, false},  // through id 6
      {without(everything, f::avx512_bf16), 9, false},
      {everything, 9, true},
      {features_of({f::avx512_vpopcntdq}), 10, true},
      {features_of({f::f16c}), 11, true},
      {without(everything, f::f16c), 11, false},
      {features_of({f::pclmulqdq}), 12, true},
      {features_of({f::vpclmulqdq}), 13, true},
      {without(everything, f::vpclmulqdq), 13, false},
  };
  for (const row& r : rows) {
    EXPECT_EQ(jit_isa_supported_by(r.features, r.id), r.expected)
        << "id " << r.id << " features " << r.features;
  }
}

TEST(JitIsaSupported, MaskTurnsIdsOffExceptZero) {
  const std::uint32_t previous = jit_isa_set_masked_ids(~std::uint32_t{0});
  for (int id = 1; id <= 13; ++id) EXPECT_FALSE(jit_isa_supported(id)) << id;
  EXPECT_TRUE(jit_isa_supported(0));
  jit_isa_set_masked_ids(0);
  for (int id = 0; id <= 13; ++id) {
    EXPECT_EQ(jit_isa_supported(id), jit_isa_supported_by(jit_probed_cpu_features(), id)) << id;
  }
  jit_isa_set_masked_ids(previous);
}

TEST(JitIsaSupported, AllOfASetAgreesWithEachIdUnderEveryMask) {
  const std::uint32_t previous = jit_isa_set_masked_ids(0);
  const std::uint32_t sets[] = {0u,
                                1u,
                                (1u << 2) | (1u << 3) | (1u << 11),
                                (1u << 5) | 1u,
                                (1u << 14) - 1,
                                1u << 13,
                                (1u << 12) | (1u << 3)};
  const std::uint32_t masks[] = {0u, ~0u, 1u << 3, 1u, (1u << 11) | (1u << 5)};
  for (std::uint32_t mask : masks) {
    jit_isa_set_masked_ids(mask);
    for (std::uint32_t set : sets) {
      bool each = true;
      for (int id = 0; id < 32; ++id) {
        if ((set >> id) & 1u) each = each && jit_isa_supported(id);
      }
      EXPECT_EQ(jit_isa_supported_all(set), each) << "set " << set << " mask " << mask;
    }
  }
  jit_isa_set_masked_ids(previous);
}

struct width_generator : jit_generator_base {
  explicit width_generator(int id)
      : jit_generator_base(static_cast<jit_isa>(id), nullptr, default_code_bytes) {}
};

TEST(JitGeneratorBase, VectorWidthByIdAndOtherIdsRejected) {
  EXPECT_EQ(width_generator(3).vector_bytes, 32u);
  EXPECT_EQ(width_generator(5).vector_bytes, 64u);
  for (int id : {0, 2, 4, 6}) {
    try {
      width_generator g(id);
      ADD_FAILURE() << "id " << id << " accepted";
    } catch (const core::general_error& e) {
      const std::string text = e.what();
      EXPECT_NE(text.find("got " + std::to_string(id)), std::string::npos) << text;
    }
  }
}

// Argument record of the copy function below.
struct copy_args {
  std::uint64_t dst;
  std::uint64_t src;
  std::uint64_t count;
};

// A function that copies `count` elements with the base's element-copy emitter, wrapped in the
// prologue and epilogue, so that the emitted code runs under the real calling convention.
template <int element_bytes>
struct copy_generator : jit_generator_base {
  copy_generator() : jit_generator_base(jit_isa::avx2, nullptr, default_code_bytes) {
    emit_preamble();
    mov(r8, ptr[param_reg]);
    mov(rax, ptr[param_reg + 8]);
    mov(rdx, ptr[param_reg + 16]);
    emit_element_copy<element_bytes>(r8, rax, rdx);
    emit_postamble();
    finish_generation();
  }
};

template <int element_bytes>
void check_element_copy() {
  copy_generator<element_bytes> gen;
  ASSERT_TRUE(gen.has_code());
  for (std::uint64_t n : {0, 1, 2, 7, 33}) {
    std::vector<std::uint8_t> src(64 * element_bytes);
    for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<std::uint8_t>(i * 37 + 1);
    std::vector<std::uint8_t> dst(src.size(), 0xEE);
    copy_args args{reinterpret_cast<std::uint64_t>(dst.data()), reinterpret_cast<std::uint64_t>(src.data()),
                   n};
    gen.run(&args);
    const std::size_t copied = n * element_bytes;
    EXPECT_EQ(std::memcmp(dst.data(), src.data(), copied), 0) << "size " << element_bytes << " count " << n;
    for (std::size_t i = copied; i < dst.size(); ++i)
      ASSERT_EQ(dst[i], 0xEE) << "size " << element_bytes << " count " << n;
  }
}

TEST(JitGeneratorBase, ElementCopyCopiesExactlyCountElements) {
  check_element_copy<1>();
  check_element_copy<2>();
  check_element_copy<4>();
}

// Sums index values 0, step, 2 step, ... below end into [record + 8]: checks the loop's bounds
// and its signed comparison.
struct loop_generator : jit_generator_base {
  explicit loop_generator(std::uint32_t step, int body_padding)
      : jit_generator_base(jit_isa::avx2, nullptr, default_code_bytes) {
    emit_preamble();
    mov(rdx, ptr[param_reg]);
    xor_(rax, rax);
    mov(rsi, ptr[param_reg + 16]);
    emit_counted_loop(rsi, step, rdx, [&](const Xbyak::Reg64& index) {
      add(rax, index);
      for (int i = 0; i < body_padding; ++i) nop();
    });
    mov(ptr[param_reg + 8], rax);
    emit_postamble();
    finish_generation();
  }
};

TEST(JitGeneratorBase, CountedLoopRunsFromStartBelowEnd) {
  struct row {
    std::uint32_t step;
    std::int64_t start;
    std::int64_t end;
    std::int64_t sum;
  };
  const row rows[] = {{1, 0, 0, 0}, {1, 0, 5, 10}, {3, 0, 10, 18}, {1, -3, 2, -5}, {1, 4, 2, 0}};
  for (const row& r : rows) {
    loop_generator gen(r.step, 0);
    std::int64_t record[3] = {r.end, 0, r.start};
    gen.run(record);
    EXPECT_EQ(record[1], r.sum) << "step " << r.step << " from " << r.start << " to " << r.end;
  }
}

TEST(JitGeneratorBase, LoopBodyBeyondShortBranchReachFailsInTheAssembler) {
  EXPECT_THROW(loop_generator(1, 200), Xbyak::Error);
}

// Overwrites the given preserved registers between the prologue and the epilogue.
struct clobber_generator : jit_generator_base {
  clobber_generator(bool all, std::initializer_list<Xbyak::Reg64> used)
      : jit_generator_base(jit_isa::avx2, nullptr, default_code_bytes) {
    if (all) {
      emit_preamble();
    } else {
      emit_preamble(used);
    }
    for (const Xbyak::Reg64& reg : used) mov(reg, 0x5a5a5a5a);
    emit_postamble();
    finish_generation();
  }
};

// Calls `code` with rbx, rbp and r12 to r15 holding 1 to 6 and gives what they hold afterwards.
std::array<std::uint64_t, 6> preserved_after_call(const void* code) {
  std::array<std::uint64_t, 6> after{};
  std::uint64_t* out = after.data();
  const void* target = code;
  asm volatile(
      "sub $128, %%rsp\n"  // step over the red zone
      "push %%rbx\n push %%rbp\n push %%r12\n push %%r13\n push %%r14\n push %%r15\n"
      "push %[out]\n sub $8, %%rsp\n"
      "mov $1, %%rbx\n mov $2, %%rbp\n mov $3, %%r12\n mov $4, %%r13\n mov $5, %%r14\n mov $6, %%r15\n"
      "xor %%edi, %%edi\n call *%[fn]\n"
      "add $8, %%rsp\n pop %[out]\n"
      "mov %%rbx, 0(%[out])\n mov %%rbp, 8(%[out])\n mov %%r12, 16(%[out])\n"
      "mov %%r13, 24(%[out])\n mov %%r14, 32(%[out])\n mov %%r15, 40(%[out])\n"
      "pop %%r15\n pop %%r14\n pop %%r13\n pop %%r12\n pop %%rbp\n pop %%rbx\n"
      "add $128, %%rsp\n"
      : [fn] "+a"(target), [out] "+S"(out)
      :
      : "rcx", "rdx", "rdi", "r8", "r9", "r10", "r11", "memory", "cc", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4",
        "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15");
  return after;
}

TEST(JitGeneratorBase, PrologueAndEpilogueKeepThePreservedRegisters) {
  using namespace Xbyak::util;
  const std::array<std::uint64_t, 6> expected = {1, 2, 3, 4, 5, 6};
  // The full prologue, with every preserved register overwritten; the selective one with only
  // the registers it was told about overwritten.
  clobber_generator all(true, {rbx, rbp, r12, r13, r14, r15});
  EXPECT_EQ(preserved_after_call(all.getCode()), expected);
  clobber_generator some(false, {rbx, r15});
  EXPECT_EQ(preserved_after_call(some.getCode()), expected);
  clobber_generator none(false, {});
  EXPECT_EQ(preserved_after_call(none.getCode()), expected);
}

// --- register pool ---------------------------------------------------------------------------

std::string error_text(const std::function<void()>& action) {
  try {
    action();
  } catch (const core::general_error& e) {
    return e.what();
  }
  return std::string();
}

TEST(JitRegisterPool, HandsOutLowestFreeGeneralRegistersNeverRsp) {
  jit_register_pool pool({Xbyak::util::rax, Xbyak::util::rcx}, 32);
  std::vector<int> handed;
  for (int i = 0; i < 13; ++i) {
    const int index = pool.require_free(pool.general, -1);
    pool.take(pool.general, index);
    handed.push_back(index);
  }
  EXPECT_EQ(handed, (std::vector<int>{2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));
  EXPECT_EQ(pool.count_free(pool.general), 0u);
  EXPECT_NE(error_text([&] { pool.require_free(pool.general, -1); }).find("no free register"),
            std::string::npos);
  pool.release(pool.general, 9);
  EXPECT_EQ(pool.require_free(pool.general, -1), 9);
}

TEST(JitRegisterPool, VectorExclusionsAndCounts) {
  jit_register_pool pool({Xbyak::util::xmm0, Xbyak::util::ymm1, Xbyak::util::zmm31, Xbyak::util::r12}, 32);
  EXPECT_EQ(pool.count_free(pool.vector), 29u);
  EXPECT_EQ(pool.count_free(pool.general), 14u);  // r12 and rsp
  EXPECT_EQ(pool.require_free(pool.vector, -1), 2);
  EXPECT_EQ(pool.require_free(pool.vector, 30), 30);
}

TEST(JitRegisterPool, IndexErrors) {
  jit_register_pool pool({Xbyak::util::rax}, 16);
  struct row {
    std::function<void()> action;
    const char* fragment;
  };
  const row rows[] = {
      {[&] { pool.require_free(pool.general, 16); }, "out of range: 16"},
      {[&] { pool.require_free(pool.general, -2); }, "out of range: -2"},
      {[&] { pool.require_free(pool.general, 0); }, "register 0 is not free"},
      {[&] { pool.require_free(pool.general, 4); }, "register 4 is not free"},
      {[&] { pool.take(pool.vector, 16); }, "to take is out of range: 16"},
      {[&] { pool.take(pool.general, 0); }, "to take is not free: 0"},
      {[&] { pool.release(pool.vector, 20); }, "to release is out of range: 20"},
      {[&] { pool.release(pool.general, 3); }, "to release is already free: 3"},
  };
  for (const row& r : rows) {
    const std::string text = error_text(r.action);
    EXPECT_NE(text.find(r.fragment), std::string::npos) << r.fragment << " not in: " << text;
  }
  pool.take(pool.general, 3);
  pool.release(pool.general, 3);
  EXPECT_NE(error_text([&] { pool.release(pool.general, 3); }).find("already free"), std::string::npos);
}

TEST(JitRegisterPool, OneActivePoolPerThread) {
  {
    jit_register_pool first({}, 32);
    EXPECT_NE(error_text([] { jit_register_pool second({}, 32); }).find("already active"), std::string::npos);
    // Another thread has its own flag.
    std::string other;
    std::thread([&] { other = error_text([] { jit_register_pool elsewhere({}, 32); }); }).join();
    EXPECT_EQ(other, "");
  }
  // The first pool is gone: a new one may start.
  EXPECT_EQ(error_text([] { jit_register_pool again({}, 32); }), "");
}

TEST(JitRegisterPool, RejectedExclusionLeavesTheThreadFree) {
  EXPECT_NE(error_text([] { jit_register_pool bad({Xbyak::util::ymm20}, 16); }).find("beyond the pool"),
            std::string::npos);
  EXPECT_EQ(error_text([] { jit_register_pool good({}, 16); }), "");
}

}  // namespace
}  // namespace inferium::host
