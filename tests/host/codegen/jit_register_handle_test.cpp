// Register handles over the kernel register pool: lowest-first allocation, shared vector indices
// across widths, moves that return the target's register, dead handles after the pool is gone, and
// the mask registers of the 64-byte pool.

#include "inferium/host/codegen/jit_register_handle.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "inferium/core/errors.hpp"
#include "inferium/host/codegen/buffer_hash_kernel.hpp"

namespace inferium::host {
namespace {

using namespace Xbyak::util;

template <typename F>
std::string error_text(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "<no error>";
}

std::shared_ptr<jit_register_pool> kernel_pool(jit_isa isa) {
  return make_register_pool(isa, {rax, rcx, rsp, rdi, k0});
}

TEST(JitRegisterHandle, GeneralRegistersComeLowestFirstAndSkipExcluded) {
  auto pool = kernel_pool(jit_isa::avx2);
  const int expected[] = {2, 3, 5, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  std::vector<jit_register_handle> held;
  for (int index : expected) {
    held.push_back(take_gp_register(pool));
    EXPECT_EQ(held.back().index(), index);
    EXPECT_EQ(held.back().gp().getIdx(), index);
    EXPECT_EQ(held.back().kind(), jit_register_kind::general);
  }
  EXPECT_NE(error_text([&] { take_gp_register(pool); }).find("no free register"), std::string::npos);
}

TEST(JitRegisterHandle, VectorWidthsShareOneIndexSpace) {
  auto pool = kernel_pool(jit_isa::avx512_core);
  jit_register_handle y = take_ymm_register(pool);
  jit_register_handle z = take_zmm_register(pool);
  jit_register_handle x = take_xmm_register(pool);
  EXPECT_EQ(y.index(), 0);
  EXPECT_EQ(z.index(), 1);
  EXPECT_EQ(x.index(), 2);
  EXPECT_TRUE(y.vec().isYMM());
  EXPECT_TRUE(z.vec().isZMM());
  EXPECT_TRUE(x.vec().isXMM());
  EXPECT_EQ(z.xmm().getIdx(), 1);
  EXPECT_TRUE(z.xmm().isXMM());
}

TEST(JitRegisterHandle, HandleGoesBackToThePoolWhenDestroyedOrReleased) {
  auto pool = kernel_pool(jit_isa::avx2);
  {
    jit_register_handle h = take_ymm_register(pool);
    EXPECT_EQ(h.index(), 0);
    EXPECT_EQ(pool->count_free(pool->vector), 15u);
  }
  EXPECT_EQ(pool->count_free(pool->vector), 16u);
  jit_register_handle g = take_gp_register(pool);
  release_gp_register(g);
  EXPECT_FALSE(g.usable());
  EXPECT_EQ(pool->require_free(pool->general, -1), 2);
  release_gp_register(g);  // empty: nothing happens
}

TEST(JitRegisterHandle, MoveIntoAHeldHandleReturnsItsRegisterFirst) {
  auto pool = kernel_pool(jit_isa::avx2);
  jit_register_handle target = take_ymm_register(pool);
  jit_register_handle source = take_ymm_register(pool);
  ASSERT_EQ(target.index(), 0);
  ASSERT_EQ(source.index(), 1);
  target = std::move(source);
  EXPECT_EQ(target.index(), 1);
  EXPECT_EQ(pool->require_free(pool->vector, -1), 0);
  EXPECT_FALSE(source.usable());
  EXPECT_NE(error_text([&] { (void)source.index(); }).find("holds no register"), std::string::npos);
  jit_register_handle moved(std::move(target));
  EXPECT_EQ(moved.index(), 1);
  EXPECT_FALSE(target.usable());
}

TEST(JitRegisterHandle, HandleOfADestroyedPoolIsDeadAndReleasesNothing) {
  auto pool = kernel_pool(jit_isa::avx512_core);
  jit_register_handle g = take_gp_register(pool);
  jit_register_handle v = take_zmm_register(pool);
  pool.reset();
  EXPECT_FALSE(g.usable());
  EXPECT_NE(error_text([&] { (void)g.gp(); }).find("register pool was destroyed"), std::string::npos);
  EXPECT_NE(error_text([&] { (void)v.address(); }).find("register pool was destroyed"), std::string::npos);
  EXPECT_NE(error_text([&] { (void)g.plus(Xbyak::RegExp(8)); }).find("register pool was destroyed"),
            std::string::npos);
  release_vector_register(v);
  release_gp_register(g);
  // The thread has no active pool any more, so a new one can be built.
  EXPECT_NO_THROW(kernel_pool(jit_isa::avx2));
}

TEST(JitRegisterHandle, ViewOfTheWrongKindFails) {
  auto pool = kernel_pool(jit_isa::avx2);
  jit_register_handle g = take_gp_register(pool);
  jit_register_handle v = take_xmm_register(pool);
  EXPECT_NE(error_text([&] { (void)g.xmm(); }).find("wrong kind"), std::string::npos);
  EXPECT_NE(error_text([&] { (void)v.gp(); }).find("wrong kind"), std::string::npos);
  EXPECT_NE(error_text([&] { (void)v.mask(); }).find("wrong kind"), std::string::npos);
}

TEST(JitRegisterHandle, MaskRegistersOnlyInTheWidePool) {
  {
    auto pool = make_register_pool(jit_isa::avx2, {rax, rcx, rsp, rdi, k0});
    EXPECT_FALSE(pool->has_mask_registers());
    EXPECT_NE(error_text([&] { pool->count_free_mask_registers(); }).find("no mask registers"),
              std::string::npos);
    EXPECT_NE(error_text([&] { take_mask_register(pool); }).find("without mask registers"),
              std::string::npos);
    EXPECT_EQ(pool->count_free(pool->vector), 16u);
  }
  auto pool = make_register_pool(jit_isa::avx512_core, {rax, rcx, rsp, rdi, k0});
  EXPECT_EQ(pool->count_free(pool->vector), 32u);
  EXPECT_EQ(pool->count_free_mask_registers(), 7u);
  {
    jit_register_handle k = take_mask_register(pool);
    EXPECT_EQ(k.index(), 1);
    EXPECT_EQ(k.mask().getIdx(), 1);
    EXPECT_EQ(pool->count_free_mask_registers(), 6u);
    EXPECT_NE(error_text([&] { take_mask_register(pool, 1); }).find("is not free"), std::string::npos);
    jit_register_handle k5 = take_mask_register(pool, 5);
    EXPECT_EQ(k5.index(), 5);
  }
  EXPECT_EQ(pool->count_free_mask_registers(), 7u);
  // A plain pool (no mask table) cannot hand out mask registers either.
  pool.reset();
  auto plain = std::make_shared<jit_register_pool>(std::vector<Xbyak::Reg>{}, 16);
  EXPECT_NE(error_text([&] { take_mask_register(plain); }).find("without mask registers"), std::string::npos);
}

TEST(JitRegisterHandle, PoolForAnUnknownInstructionSetFails) {
  const std::string text = error_text([] { make_register_pool(jit_isa::avx512f, {}); });
  EXPECT_NE(text.find("instruction sets 3 and 5, got 4"), std::string::npos) << text;
  EXPECT_NE(error_text([] { take_gp_register(nullptr); }).find("null register pool"), std::string::npos);
}

}  // namespace
}  // namespace inferium::host
