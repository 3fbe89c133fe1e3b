#include "inferium/core/tensor.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <new>
#include <numeric>
#include <string>
#include <vector>

#include "inferium/core/errors.hpp"
#include "inferium/core/memory_errors.hpp"
#include "inferium/core/tensor_implementations.hpp"
#include "tests/support/error_text.hpp"

namespace inferium::core {
namespace {

using testing::error_text;

TEST(TensorHandle, EmptyHandleAccessorsAreCheckFailures) {
  tensor_handle empty;
  EXPECT_TRUE(handle_is_null(empty));
  EXPECT_FALSE(handle_is_set(empty));
  const std::vector<std::function<void()>> calls = {
      [&] { tensor_handle_set_shape(empty, {1}); },
      [&] { tensor_handle_element_type(empty); },
      [&] { tensor_handle_shape(empty); },
      [&] { tensor_handle_element_count(empty); },
      [&] { tensor_handle_byte_size(empty); },
      [&] { tensor_handle_strides(empty); },
      [&] { tensor_handle_data(empty, element_type_f32); },
      [&] { tensor_handle_copy_into(empty, tensor_handle()); },
      [&] { tensor_handle_is_dense(empty); },
      [&] { tensor_handle_construct(nullptr, nullptr); },
      [&] { allocator_allocate(allocator_handle(), 8, 8); },
      [&] { allocator_deallocate(allocator_handle(), nullptr, 8, 8); },
  };
  for (std::size_t i = 0; i < calls.size(); ++i)
    EXPECT_THROW(calls[i](), check_failure_error) << "call " << i;
}

// A view that records its destruction.
struct logged_view : view_tensor {
  logged_view(std::vector<std::string>& log, void* data)
      : view_tensor(element_type_u8, {1}, data), log_(log) {}
  ~logged_view() override { log_.push_back("implementation"); }
  std::vector<std::string>& log_;
};

TEST(TensorHandle, ImplementationIsReleasedBeforeTheLibraryHolder) {
  std::vector<std::string> log;
  unsigned char byte = 0;
  auto holder = [&log] {
    return std::shared_ptr<void>(new int(0), [&log](void* p) {
      log.push_back("library");
      delete static_cast<int*>(p);
    });
  };
  {
    tensor_handle h = tensor_handle_construct(std::make_shared<logged_view>(log, &byte), holder());
    EXPECT_EQ(tensor_handle_element_count(h), 1u);
  }
  EXPECT_EQ(log, (std::vector<std::string>{"implementation", "library"}));
  log.clear();
  tensor_handle a = tensor_handle_construct(std::make_shared<logged_view>(log, &byte), holder());
  a = tensor_handle_wrap_memory(element_type_u8, {1}, &byte);  // assignment releases in the same order
  EXPECT_EQ(log, (std::vector<std::string>{"implementation", "library"}));
  // A handle without a holder behaves the same.
  EXPECT_EQ(tensor_handle_byte_size(a), 1u);
}

TEST(DefaultAllocator, AlignmentsAndEquality) {
  allocator_handle allocator = make_default_allocator();
  for (std::uint64_t alignment : {1ull, 2ull, 4ull, 8ull, 16ull, 64ull, 4096ull}) {
    void* block = allocator_allocate(allocator, 100, alignment);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % alignment, 0u) << alignment;
    std::memset(block, 0xab, 100);
    allocator_deallocate(allocator, block, 100, alignment);
  }
  for (std::uint64_t alignment : {0ull, 24ull, 3ull}) {
    std::string text = error_text([&] { allocator_allocate(allocator, 16, alignment); });
    EXPECT_NE(text.find(std::to_string(alignment)), std::string::npos) << text;
    EXPECT_THROW(allocator_allocate(allocator, 16, alignment), check_failure_error);
  }
  allocator_handle other = make_default_allocator();
  EXPECT_NE(other.implementation(), allocator.implementation());
  EXPECT_TRUE(allocator.implementation()->is_equal(*other.implementation()));
  EXPECT_EQ(other.library_holder(), nullptr);
  EXPECT_EQ(other.implementation()->shared_from_this(), other.implementation());
}

TEST(OwningTensor, StridesAndGrowth) {
  tensor_handle t = tensor_handle_allocate(element_type_i32, {2, 3}, make_default_allocator());
  EXPECT_EQ(tensor_handle_strides(t), (std::vector<std::uint64_t>{12, 4}));
  EXPECT_EQ(tensor_handle_byte_size(t), 24u);
  EXPECT_TRUE(tensor_handle_is_dense(t));
  void* first = tensor_handle_data(t, element_type_i32);
  tensor_handle_set_shape(t, {3, 2});
  EXPECT_EQ(tensor_handle_data(t, element_type_i32), first);
  EXPECT_EQ(tensor_handle_strides(t), (std::vector<std::uint64_t>{8, 4}));
  tensor_handle_set_shape(t, {4, 4});
  EXPECT_NE(tensor_handle_data(t, element_type_i32), first);
  EXPECT_EQ(tensor_handle_element_count(t), 16u);
  EXPECT_EQ(tensor_handle_strides(t), (std::vector<std::uint64_t>{16, 4}));
  std::memset(tensor_handle_data(t), 0, tensor_handle_byte_size(t));
  tensor_handle_set_shape(t, {0, 5});
  EXPECT_EQ(tensor_handle_strides(t), (std::vector<std::uint64_t>{20, 4}));
  EXPECT_TRUE(tensor_handle_is_dense(t));
}

TEST(OwningTensor, SizesBeyond64BitsAreGeneralErrorsNotShortBlocks) {
  const std::vector<static_shape> shapes = {{std::uint64_t{1} << 40, std::uint64_t{1} << 40},
                                            {std::uint64_t{1} << 62},
                                            {3, std::uint64_t{1} << 63}};
  for (const static_shape& shape : shapes) {
    try {
      tensor_handle_allocate(element_type_f32, shape, make_default_allocator());
      FAIL();
    } catch (const check_failure_error&) {
      FAIL() << "expected a general error";
    } catch (const general_error&) {
    }
  }
  tensor_handle t = tensor_handle_allocate(element_type_f32, {2}, make_default_allocator());
  EXPECT_THROW(tensor_handle_set_shape(t, {std::uint64_t{1} << 62}), general_error);
  EXPECT_EQ(tensor_handle_shape(t), (static_shape{2}));
}

// An allocator that has no memory to give, the way it says so: by throwing, or with no block.
class exhausted_allocator final : public allocator_impl {
 public:
  explicit exhausted_allocator(bool throws) : throws_(throws) {}
  const void* address_of() const override { return this; }
  const std::type_info& type_identity() const override { return typeid(exhausted_allocator); }
  void* allocate(std::uint64_t, std::uint64_t) override {
    if (throws_) throw std::bad_alloc();
    return nullptr;
  }
  void deallocate(void*, std::uint64_t, std::uint64_t) override {}
  bool is_equal(const allocator_impl& other) const override { return &other == this; }

 private:
  bool throws_;
};

TEST(OwningTensor, MemoryThatCannotBeHadIsTheOutOfMemoryErrorNamingTheSize) {
  for (const bool throws : {true, false}) {
    SCOPED_TRACE(throws);
    const allocator_handle allocator(std::make_shared<exhausted_allocator>(throws), nullptr);
    // 256 MiB of f32.
    const std::string message = testing::error_of<out_of_memory_error>([&] {
      tensor_handle_allocate(element_type_f32, {64, 1024, 1024}, allocator);
    });
    EXPECT_NE(message.find("out of memory"), std::string::npos) << message;
    EXPECT_NE(message.find("268435456 bytes for a tensor"), std::string::npos) << message;
  }
}

TEST(OwningTensor, TextElementsAreConstructedAndCopied) {
  tensor_handle a = tensor_handle_allocate(element_type_string, {3}, make_default_allocator());
  auto* texts = tensor_handle_data_as<std::string>(a, element_type_string);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(texts[i].empty());
  texts[0] = "a long text that does not fit in the small buffer";
  texts[2] = "x";
  tensor_handle b = tensor_handle_allocate(element_type_string, {1}, make_default_allocator());
  tensor_handle_copy_into(a, b);
  ASSERT_EQ(tensor_handle_shape(b), (static_shape{3}));
  auto* copied = tensor_handle_data_as<std::string>(b, element_type_string);
  EXPECT_EQ(copied[0], texts[0]);
  EXPECT_EQ(copied[1], "");
  EXPECT_EQ(copied[2], "x");
  EXPECT_THROW(tensor_handle_data(a, element_type_u64), general_error);
}

TEST(ViewTensor, ConstructionChecks) {
  EXPECT_NO_THROW(tensor_handle_wrap_memory(element_type_f32, {0}, nullptr));
  EXPECT_THROW(tensor_handle_wrap_memory(element_type_f32, {1}, nullptr), check_failure_error);
  float data[6] = {};
  EXPECT_THROW(tensor_handle_wrap_memory(element_type_undefined, {6}, data), check_failure_error);
  EXPECT_THROW(tensor_handle_wrap_memory(element_type_dynamic, {6}, data), check_failure_error);
  tensor_handle v = tensor_handle_wrap_memory(element_type_f32, {2, 3}, data);
  tensor_handle_set_shape(v, {6});
  EXPECT_EQ(tensor_handle_strides(v), (std::vector<std::uint64_t>{4}));
  EXPECT_THROW(tensor_handle_set_shape(v, {7}), check_failure_error);
}

TEST(ViewTensor, DataAccessChecksWidthAndKind) {
  std::int32_t data[4] = {};
  tensor_handle v = tensor_handle_wrap_memory(element_type_i32, {4}, data);
  struct row {
    element_type requested;
    bool allowed;
  };
  const row rows[] = {{element_type_i32, true},       {element_type_u32, true},
                      {element_type_undefined, true}, {element_type_dynamic, true},
                      {element_type_f32, false},      {element_type_i64, false},
                      {element_type_i16, false},      {element_type_string, false}};
  for (const row& r : rows) {
    if (r.allowed) {
      EXPECT_EQ(tensor_handle_data(v, r.requested), data) << r.requested;
    } else {
      EXPECT_THROW(tensor_handle_data(v, r.requested), general_error) << r.requested;
    }
  }
}

TEST(StridedView, StrideChecks) {
  std::int32_t data[8] = {};
  struct row {
    std::vector<std::uint64_t> strides;
    bool accepted;
  };
  const row rows[] = {
      {{8, 4}, false},                                       // below the row-major stride 12
      {{16, 4}, true},  {{12, 4}, true},  {{12, 2}, false},  // not a multiple of the element size
      {{16, 6}, false}, {{12, 8}, false},  // rows of 3 elements 8 bytes apart overlap the next row
      {{4}, false}};                       // one stride for two dimensions
  for (const row& r : rows) {
    if (r.accepted) {
      EXPECT_NO_THROW(tensor_handle_wrap_memory(element_type_i32, {2, 3}, data, r.strides));
    } else {
      EXPECT_THROW(tensor_handle_wrap_memory(element_type_i32, {2, 3}, data, r.strides), check_failure_error);
    }
  }
  std::string text = error_text([&] { tensor_handle_wrap_memory(element_type_i32, {2, 3}, data, {12, 8}); });
  EXPECT_NE(text.find("[12, 8]"), std::string::npos) << text;
  EXPECT_THROW(tensor_handle_wrap_memory(element_type_u4, {2, 3}, data, {3, 1}), check_failure_error);

  tensor_handle v = tensor_handle_wrap_memory(element_type_i32, {2, 3}, data, {16, 4});
  EXPECT_FALSE(tensor_handle_is_dense(v));
  tensor_handle_set_shape(v, {1, 2});
  EXPECT_EQ(tensor_handle_strides(v), (std::vector<std::uint64_t>{16, 4}));
  EXPECT_THROW(tensor_handle_set_shape(v, {2, 4}), check_failure_error);
  EXPECT_THROW(tensor_handle_set_shape(v, {6}), check_failure_error);
}

TEST(TensorDense, Cases) {
  std::uint8_t bytes[8] = {};
  EXPECT_TRUE(tensor_handle_is_dense(tensor_handle_wrap_memory(element_type_u4, {2, 3}, bytes)));
  EXPECT_TRUE(tensor_handle_is_dense(tensor_handle_wrap_memory(element_type_u1, {5}, bytes)));
  EXPECT_THROW(tensor_handle_strides(tensor_handle_wrap_memory(element_type_u4, {2, 3}, bytes)),
               check_failure_error);
  EXPECT_TRUE(tensor_handle_is_dense(tensor_handle_wrap_memory(element_type_f32, {3, 0}, nullptr)));
  // A transposed view of a 2 x 3 block is not dense.
  struct transposed : view_tensor {
    explicit transposed(void* data) : view_tensor(element_type_i32, {3, 2}, data) { strides_ = {4, 12}; }
  };
  std::int32_t ints[6] = {};
  EXPECT_FALSE(tensor_handle_is_dense(tensor_handle_construct(std::make_shared<transposed>(ints), nullptr)));
}

TEST(TensorCopy, StridedSourcesAndDestinationsCopyElementByElement) {
  // Source: a 2 x 2 x 3 view inside a 2 x 3 x 4 block (strides 48, 16, 4).
  std::vector<std::int32_t> block(24);
  std::iota(block.begin(), block.end(), 100);
  tensor_handle source = tensor_handle_wrap_memory(element_type_i32, {2, 2, 3}, block.data(), {48, 16, 4});
  tensor_handle dense = tensor_handle_allocate(element_type_i32, {2, 2, 3}, make_default_allocator());
  tensor_handle_copy_into(source, dense);
  const auto* got = tensor_handle_data_as<std::int32_t>(dense, element_type_i32);
  std::size_t n = 0;
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j)
      for (int k = 0; k < 3; ++k) EXPECT_EQ(got[n++], block[i * 12 + j * 4 + k]) << i << j << k;

  // Back into a strided destination: only the viewed elements change.
  std::vector<std::int32_t> target(24, -1);
  tensor_handle strided_target =
      tensor_handle_wrap_memory(element_type_i32, {2, 2, 3}, target.data(), {48, 16, 4});
  tensor_handle_copy_into(dense, strided_target);
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 4; ++k) {
        const std::int32_t expected = (j < 2 && k < 3) ? block[i * 12 + j * 4 + k] : -1;
        EXPECT_EQ(target[i * 12 + j * 4 + k], expected) << i << j << k;
      }
}

TEST(TensorCopy, DenseCopiesReshapeAndCheckTypes) {
  float values[6] = {1, 2, 3, 4, 5, 6};
  tensor_handle source = tensor_handle_wrap_memory(element_type_f32, {2, 3}, values);
  tensor_handle destination = tensor_handle_allocate(element_type_f32, {1}, make_default_allocator());
  tensor_handle_copy_into(source, destination);
  EXPECT_EQ(tensor_handle_shape(destination), (static_shape{2, 3}));
  EXPECT_EQ(std::memcmp(tensor_handle_data(destination), values, sizeof values), 0);

  std::uint8_t packed[2] = {0x12, 0x34};
  tensor_handle nibbles = tensor_handle_wrap_memory(element_type_u4, {4}, packed);
  tensor_handle nibble_copy = tensor_handle_allocate(element_type_u4, {4}, make_default_allocator());
  tensor_handle_copy_into(nibbles, nibble_copy);
  EXPECT_EQ(std::memcmp(tensor_handle_data(nibble_copy), packed, 2), 0);

  tensor_handle ints = tensor_handle_allocate(element_type_i32, {2, 3}, make_default_allocator());
  EXPECT_THROW(tensor_handle_copy_into(source, ints), check_failure_error);
  EXPECT_THROW(tensor_handle_copy_into(source, tensor_handle()), check_failure_error);
  // A view destination cannot grow to the source's shape.
  float small[2] = {};
  EXPECT_THROW(tensor_handle_copy_into(source, tensor_handle_wrap_memory(element_type_f32, {2}, small)),
               check_failure_error);
}

// An external tensor that records what was copied into it.
struct recording_external : external_tensor_impl {
  static_shape shape_{1};
  element_type type_ = element_type_f32;
  std::vector<std::uint64_t> strides_{4};
  std::shared_ptr<const tensor_impl> received;
  void set_shape(static_shape s) override { shape_ = std::move(s); }
  const element_type& elem_type() const override { return type_; }
  const static_shape& shape() const override { return shape_; }
  const std::vector<std::uint64_t>& strides() const override { return strides_; }
  void* data_pointer(const element_type&) const override { return nullptr; }
  void external_copy_from(const std::shared_ptr<const tensor_impl>& source) override { received = source; }
};

TEST(TensorCopy, ExternalTensors) {
  float values[3] = {1, 2, 3};
  tensor_handle source = tensor_handle_wrap_memory(element_type_f32, {3}, values);
  auto external = std::make_shared<recording_external>();
  tensor_handle destination = tensor_handle_construct(external, nullptr);
  tensor_handle_copy_into(source, destination);
  EXPECT_EQ(external->received, source.implementation());
  EXPECT_EQ(external->shape_, (static_shape{3}));
  EXPECT_EQ(cast_to_external_tensor(destination.implementation()), external);
  EXPECT_EQ(cast_to_external_tensor(source.implementation()), nullptr);
  EXPECT_THROW(tensor_handle_copy_into(destination, source), check_failure_error);
  EXPECT_THROW(external->copy_region_from(source.implementation()), fixed_context_error);
  EXPECT_THROW(external->copy_region_to(source.implementation()), fixed_context_error);
  EXPECT_THROW(external->synchronize(), fixed_context_error);
}

}  // namespace
}  // namespace inferium::core
