/*
 * Checks that weight decompression, packed conversion, concatenation, transposition and half-float
 * conversion give the exact bytes that numpy gives. A numpy program runs once for the whole suite
 * and writes inputs and expected results as raw .bin files into one shared folder; the fixture's
 * tests load them by name, call a routine or evaluate an expression, and compare memory. The tests
 * outside the fixture build small tensors by hand and cover views, table codes and the error texts
 * for refused input.
 */
#include <gtest/gtest.h>

#include "../../support/temp_directory.hpp"
#include "inferium/core/float16.hpp"
#include "inferium/core/four_bit_codecs.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/host/kernels/conversion_kernels.hpp"
#include "inferium/plugin/program_build/constant_evaluation.hpp"
#include "inferium/plugin/program_build/tensor_utilities.hpp"
#include "program_build_test_support.hpp"

namespace inferium::plugin {
namespace {

using core::element_code;
using core::element_type;
using core::static_shape;
using testing::host_tensor;
using testing::tensor_values;

const element_type f16 = core::element_type_f16, f32 = core::element_type_f32, u4 = core::element_type_u4,
                   i4 = core::element_type_i4, i8 = core::element_type_i8, u8{element_code::u8},
                   nf4{element_code::nf4};

// numpy writes every input and its expected result; the routines must reproduce the results
// byte for byte (every half-float result is rounded to nearest, ties to even, by numpy).
const char* reference_program = R"(
import warnings
warnings.simplefilter("ignore")
rng = np.random.default_rng(20261226)
def pack4(a):
    f = (np.asarray(a).astype(np.int64).ravel() & 15).astype(np.uint8)
    if f.size % 2:
        f = np.append(f, np.uint8(0))
    return (f[0::2] | (f[1::2] << 4)).astype(np.uint8)
def unpack4(b, n):
    b = np.asarray(b, dtype=np.uint8)
    out = np.empty(b.size * 2, dtype=np.uint8)
    out[0::2] = b & 15
    out[1::2] = b >> 4
    return out[:n]
def signed4(u):
    u = u.astype(np.int64)
    return np.where(u >= 8, u - 16, u)
def save(name, a):
    np.ascontiguousarray(a).tofile(name + '.bin')
def h(a):
    return np.asarray(a, dtype=np.float32).astype(np.float16)
f32 = np.float32

w = rng.integers(0, 16, (2, 3, 64)); z = rng.integers(0, 16, (2, 3, 1)); s = h(rng.uniform(-2, 2, (2, 3, 1)))
save('u4g_w', pack4(w)); save('u4g_z', pack4(z)); save('u4g_s', s)
save('u4g_ref', h((w.astype(f32) - z.astype(f32)) * s.astype(f32)))

z1 = rng.integers(0, 16, (1,))
save('u4s_w', pack4(w)); save('u4s_z', pack4(z1)); save('u4s_s', s)
save('u4s_ref', h((w.astype(f32) - z1.astype(f32)) * s.astype(f32)))

zc = np.array([rng.uniform(0, 15)], dtype=f32); sc = rng.uniform(-1, 1, (2, 1, 64)).astype(f32)
save('u4c_w', pack4(w)); save('u4c_z', zc); save('u4c_s', sc)
save('u4c_ref', h((w.astype(f32) - zc[0]) * sc))

w2 = rng.integers(0, 16, (4, 64)); s2 = h(rng.uniform(-2, 2, (4, 1)))
save('u4r_w', pack4(w2)); save('u4r_z', pack4(z1)); save('u4r_s', s2)
save('u4r_ref', h((w2.astype(f32) - z1.astype(f32)) * s2.astype(f32)))

w8 = rng.integers(0, 256, (4, 2, 8)).astype(np.uint8); z8 = rng.integers(0, 256, (4, 1, 1)).astype(np.uint8)
s8 = h(rng.uniform(-0.1, 0.1, (4, 1, 1)))
save('u83_w', w8); save('u83_z', z8); save('u83_s', s8)
save('u83_ref', h((w8.astype(f32) - z8.astype(f32)) * s8.astype(f32)))
w82 = w8.reshape(4, 16); z82 = z8.reshape(4, 1); s82 = s8.reshape(4, 1)
save('u82_w', w82); save('u82_z', z82); save('u82_s', s82)
save('u82_ref', h((w82.astype(f32) - z82.astype(f32)) * s82.astype(f32)))

q = rng.integers(-8, 8, (4, 64)); qs = h(rng.uniform(-2, 2, (4, 1)))
save('i4r_w', pack4(q)); save('i4r_s', qs); save('i4r_ref', h(q.astype(f32) * qs.astype(f32)))
q3 = rng.integers(-8, 8, (2, 3, 64)); q3s = rng.uniform(-1, 1, (2, 1, 64)).astype(f32)
save('i4c_w', pack4(q3)); save('i4c_s', q3s); save('i4c_ref', h(q3.astype(f32) * q3s))
b = rng.integers(-128, 128, (4, 16)).astype(np.int8); bs = h(rng.uniform(-0.1, 0.1, (4, 1)))
save('i8r_w', b); save('i8r_s', bs); save('i8r_ref', h(b.astype(f32) * bs.astype(f32)))

save('cu4f16_in', pack4(w2)); save('cu4f16_ref', h(w2))
save('ci4f16_in', pack4(q)); save('ci4f16_ref', h(q))
save('ci4i8_in', pack4(q)); save('ci4i8_ref', q.astype(np.int8))
save('ci8f16_in', b); save('ci8f16_ref', h(b))
save('cu4f32_in', pack4(w2)); save('cu4f32_ref', w2.astype(f32))
save('cu4i8_in', pack4(w2)); save('cu4i8_ref', w2.astype(np.int8))

a = h(rng.uniform(-4, 4, (2, 3, 4))); c = h(rng.uniform(-4, 4, (2, 3, 6))); d = h(rng.uniform(-4, 4, (1, 3, 4)))
save('cat_a', a); save('cat_c', c); save('cat_d', d)
save('cat2_ref', np.concatenate([a, c], axis=2)); save('cat0_ref', np.concatenate([d, a], axis=0))
ua = rng.integers(0, 16, (2, 3, 4)); uc = rng.integers(0, 16, (2, 3, 2)); ud = rng.integers(0, 16, (1, 3, 4))
save('ucat_a', pack4(ua)); save('ucat_c', pack4(uc)); save('ucat_d', pack4(ud))
save('ucat2_ref', pack4(np.concatenate([ua, uc], axis=2))); save('ucat0_ref', pack4(np.concatenate([ud, ua], axis=0)))

x = rng.uniform(-8, 8, (2, 3, 4)).astype(f32); y = h(rng.uniform(-8, 8, (2, 3, 4))); t = rng.integers(-8, 8, (2, 3, 4))
save('tx', x); save('ty', y); save('tt', pack4(t))
for o in [(2, 0, 1), (0, 2, 1), (1, 2, 0)]:
    save('tx_%d%d%d' % o, np.transpose(x, o))
for o in [(1, 0, 2), (1, 2, 0)]:
    save('ty_%d%d%d' % o, np.transpose(y, o))
for o in [(2, 0, 1), (0, 2, 1), (1, 0, 2)]:
    save('tt_%d%d%d' % o, pack4(np.transpose(t, o)))

v = (rng.standard_normal((2, 3, 4)) * 1000).astype(f32)
v.ravel()[:6] = [70000.0, -70000.0, 2.0 ** -25, 1.0 + 2.0 ** -11, 1.0 + 3 * 2.0 ** -11, np.nan]
save('cv', v); save('cv_ref', v.astype(np.float16))
)";

// Files are tied to cases by name: a prefix such as u4g plus _w, _z, _s and _ref for weights, zero
// point, scale and expected result. The program draws its random inputs from one seeded generator
// in sequence, so a draw added in the middle changes the inputs drawn after it, together with
// their references.
class NumpyReference : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite. When numpy or AVX2 is absent it leaves dir_
  // null, and SetUp tests the same two conditions again, so no test body reaches the null pointer.
  static void SetUpTestSuite() {
    if (!testing::numpy_available() || !host::cpu_has_avx2()) return;
    dir_ = new testing::temp_directory();
    // The outcome is stored rather than asserted here, and SetUp turns a failure into a failed
    // assertion in each test.
    ready_ = testing::run_numpy_program(dir_->path(), reference_program);
  }
  static void TearDownTestSuite() {
    // Deleting null does nothing, so this also works when the setup returned early.
    delete dir_;
    dir_ = nullptr;
  }
  // The skips have to come before the assertion: ready_ is also false when the program was never
  // started, and that case must count as skipped, not failed.
  void SetUp() override {
    if (!testing::numpy_available()) GTEST_SKIP() << "numpy is not installed";
    if (!host::cpu_has_avx2()) GTEST_SKIP() << "the decompression kernels need AVX2";
    ASSERT_TRUE(ready_) << "the numpy reference program failed";
  }

  // Reads one file into a fresh tensor. Four-bit files are already packed two values to a byte,
  // low half first, so a u4 shape of {2, 3, 64} needs 384 / 2 = 192 bytes. The size check is an
  // EXPECT because the ASSERT macros cannot be used in a function that returns a value.
  static core::tensor_handle load(const std::string& name, element_type type, const static_shape& shape) {
    const auto bytes = testing::read_bytes(*dir_ / (name + ".bin"));
    auto t = host_tensor(type, shape);
    EXPECT_EQ(bytes.size(), core::tensor_handle_byte_size(t)) << name;
    // Copying the smaller of the two sizes keeps a file of the wrong length from overrunning
    // either buffer after the expectation above has failed.
    std::memcpy(core::tensor_handle_data(t), bytes.data(),
                std::min<std::size_t>(bytes.size(), core::tensor_handle_byte_size(t)));
    return t;
  }
  // The node receives a bare pointer without a length, so the file must hold at least as many
  // bytes as the type and shape call for.
  static std::shared_ptr<graph::constant_node> load_constant(const std::string& name, element_type type,
                                                             const static_shape& shape) {
    const auto bytes = testing::read_bytes(*dir_ / (name + ".bin"));
    return std::make_shared<graph::constant_node>(type, shape, bytes.data());
  }
  // Compares bits, not numbers: a NaN matches when its pattern is the same, and 0 and -0 differ.
  // The size is asserted first because memcmp reads expected.size() bytes from both sides. A
  // failed assertion leaves this helper alone, and the calling test goes on.
  static void expect_matches(const core::tensor_handle& result, const std::string& reference) {
    const auto expected = testing::read_bytes(*dir_ / (reference + ".bin"));
    ASSERT_EQ(core::tensor_handle_byte_size(result), expected.size()) << reference;
    EXPECT_EQ(std::memcmp(core::tensor_handle_data(result), expected.data(), expected.size()), 0)
        << reference;
  }

  // Shared by the tests of the suite, since gtest creates a new fixture object for each test.
  static inline testing::temp_directory* dir_ = nullptr;
  static inline bool ready_ = false;
};

struct operand {
  element_type type;
  static_shape shape;
};

// The name is the prefix of the case's files. A case without a zero point goes through
// decompress_with_scale, the others through decompress_with_zero_point.
struct decompression_case {
  const char* name;
  operand weights;
  std::optional<operand> zero_point;
  operand scale;
};

TEST_F(NumpyReference, DecompressionMatchesNumpyInF16) {
  // The shapes cover the ways in which zero point and scale spread over the weights. In u4g each
  // group of 64 weights has its own pair, in u4s and u4r one zero point serves all of them, and in
  // u4c and i4c the scale changes along the last axis and repeats along the middle one. u83 and
  // u82 hold the same data seen as 3-D and as 2-D.
  const std::vector<decompression_case> cases = {
      {"u4g", {u4, {2, 3, 64}}, operand{u4, {2, 3, 1}}, {f16, {2, 3, 1}}},
      {"u4s", {u4, {2, 3, 64}}, operand{u4, {1}}, {f16, {2, 3, 1}}},
      {"u4c", {u4, {2, 3, 64}}, operand{f32, {1}}, {f32, {2, 1, 64}}},
      {"u4r", {u4, {4, 64}}, operand{u4, {1}}, {f16, {4, 1}}},
      {"u83", {u8, {4, 2, 8}}, operand{u8, {4, 1, 1}}, {f16, {4, 1, 1}}},
      {"u82", {u8, {4, 16}}, operand{u8, {4, 1}}, {f16, {4, 1}}},
      {"i4r", {i4, {4, 64}}, std::nullopt, {f16, {4, 1}}},
      {"i4c", {i4, {2, 3, 64}}, std::nullopt, {f32, {2, 1, 64}}},
      {"i8r", {i8, {4, 16}}, std::nullopt, {f16, {4, 1}}},
  };
  // These are strings because c.name is a plain character pointer, and two pointers cannot be
  // joined with +.
  const std::string w = "_w", z = "_z", s = "_s";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto weights = load(c.name + w, c.weights.type, c.weights.shape);
    auto scale = load(c.name + s, c.scale.type, c.scale.shape);
    // The result has the shape of the weights and is f16 throughout, even in the cases whose scale
    // is f32.
    auto result = host_tensor(f16, c.weights.shape);
    if (c.zero_point) {
      auto zero_point = load(c.name + z, c.zero_point->type, c.zero_point->shape);
      decompress_with_zero_point(weights, zero_point, scale, result, {});
    } else {
      decompress_with_scale(weights, scale, result, {});
    }
    expect_matches(result, std::string(c.name) + "_ref");

    // The same through a decompression expression over constants.
    auto wc = make_constant_source_expression(load_constant(c.name + w, c.weights.type, c.weights.shape));
    auto sc = make_constant_source_expression(load_constant(c.name + s, c.scale.type, c.scale.shape));
    // A null zero point is allowed here and means scaling alone; the same reference file has to be
    // matched as by the direct call.
    auto zc = c.zero_point ? make_constant_source_expression(
                                 load_constant(c.name + z, c.zero_point->type, c.zero_point->shape))
                           : nullptr;
    expect_matches(
        evaluate_constant_expression(make_decompression_expression(wc, zc, sc, f16, c.weights.shape)),
        std::string(c.name) + "_ref");
  }
}

TEST_F(NumpyReference, PackedConversionsMatchNumpy) {
  struct conversion_case {
    const char* name;
    operand source;
    element_type destination;
  };
  // The signed cases show that the top bit of a four-bit code carries the sign: -3 is stored as
  // 13, and ci4i8 must give it back as -3. The unsigned codes 0 to 15 keep their value, also in
  // i8.
  for (const auto& c :
       {conversion_case{"cu4f16", {u4, {4, 64}}, f16}, conversion_case{"ci4f16", {i4, {4, 64}}, f16},
        conversion_case{"ci4i8", {i4, {4, 64}}, i8}, conversion_case{"ci8f16", {i8, {4, 16}}, f16},
        conversion_case{"cu4f32", {u4, {4, 64}}, f32}, conversion_case{"cu4i8", {u4, {4, 64}}, i8}}) {
    SCOPED_TRACE(c.name);
    auto destination = host_tensor(c.destination, c.source.shape);
    convert_packed_tensor(load(std::string(c.name) + "_in", c.source.type, c.source.shape), destination);
    expect_matches(destination, std::string(c.name) + "_ref");
  }
}

TEST_F(NumpyReference, ConcatenationsMatchNumpy) {
  auto source = [&](const char* name, element_type type, const static_shape& shape) {
    return make_constant_source_expression(load_constant(name, type, shape));
  };
  expect_matches(evaluate_constant_expression(make_concatenation_expression(
                     {source("cat_a", f16, {2, 3, 4}), source("cat_c", f16, {2, 3, 6})}, 2)),
                 "cat2_ref");
  // Along axis 0 the parts simply follow each other: 1 block and 2 blocks of {3, 4} make {3, 3,
  // 4}, with cat_d first.
  expect_matches(evaluate_constant_expression(make_concatenation_expression(
                     {source("cat_d", f16, {1, 3, 4}), source("cat_a", f16, {2, 3, 4})}, 0)),
                 "cat0_ref");
  // Rows of 4 and 2 codes take 2 bytes and 1 byte, so the joined row of 6 codes is 3 whole bytes
  // and no byte has to be split.
  expect_matches(evaluate_constant_expression(make_concatenation_expression(
                     {source("ucat_a", u4, {2, 3, 4}), source("ucat_c", u4, {2, 3, 2})}, 2)),
                 "ucat2_ref");
  expect_matches(evaluate_constant_expression(make_concatenation_expression(
                     {source("ucat_d", u4, {1, 3, 4}), source("ucat_a", u4, {2, 3, 4})}, 0)),
                 "ucat0_ref");
  auto cat2 = evaluate_constant_expression(
      make_concatenation_expression({source("cat_a", f16, {2, 3, 4}), source("cat_c", f16, {2, 3, 6})}, 2));
  // The byte comparison above cannot tell shapes of equal size apart, so the shape is checked by
  // itself: 4 + 6 = 10 along axis 2.
  EXPECT_EQ(core::tensor_handle_shape(cat2), (static_shape{2, 3, 10}));
  // Joining along axis 0 needs equal sizes in the other dimensions, and here dimension 2 is 4 in
  // one part and 6 in the other.
  EXPECT_GENERAL_ERROR(evaluate_constant_expression(make_concatenation_expression(
                           {source("cat_a", f16, {2, 3, 4}), source("cat_c", f16, {2, 3, 6})}, 0)),
                       "differ in dimension 2");
}

TEST_F(NumpyReference, TransposesMatchNumpy) {
  struct transpose_case {
    const char* input;
    operand in;
    std::vector<std::int64_t> order;
  };
  // Axis k of the result is axis order[k] of the input, so {2, 0, 1} turns {2, 3, 4} into {4, 2,
  // 3}. For i4 that leaves rows of 3 codes, which are packed without padding: the second row
  // starts in the high half of byte 1.
  const std::vector<transpose_case> cases = {
      {"tx", {f32, {2, 3, 4}}, {2, 0, 1}}, {"tx", {f32, {2, 3, 4}}, {0, 2, 1}},
      {"tx", {f32, {2, 3, 4}}, {1, 2, 0}}, {"ty", {f16, {2, 3, 4}}, {1, 0, 2}},
      {"ty", {f16, {2, 3, 4}}, {1, 2, 0}}, {"tt", {i4, {2, 3, 4}}, {2, 0, 1}},
      {"tt", {i4, {2, 3, 4}}, {0, 2, 1}},  {"tt", {i4, {2, 3, 4}}, {1, 0, 2}},
  };
  for (const auto& c : cases) {
    // The digits of the order form the file name, so {2, 0, 1} on tx reads tx_201, as the numpy
    // program wrote it.
    const std::string reference = std::string(c.input) + "_" + std::to_string(c.order[0]) +
                                  std::to_string(c.order[1]) + std::to_string(c.order[2]);
    SCOPED_TRACE(reference);
    auto expression = make_transposition_expression(
        make_constant_source_expression(load_constant(c.input, c.in.type, c.in.shape)), c.order);
    expect_matches(evaluate_constant_expression(expression), reference);
  }
}

TEST_F(NumpyReference, ConversionToHalfMatchesNumpy) {
  // The first six inputs are chosen edge cases. 70000 and -70000 exceed the largest half float,
  // 65504, and become infinities. 2^-25 is half the smallest subnormal and ties to 0. 1 + 2^-11
  // ties down to 1, while 1 + 3 * 2^-11 ties up to 1 + 2^-9, the neighbour with the even last bit.
  // The sixth is a NaN, whose bits must agree too.
  auto expression =
      make_conversion_expression(make_constant_source_expression(load_constant("cv", f32, {2, 3, 4})), f16);
  expect_matches(evaluate_constant_expression(expression), "cv_ref");
}

TEST(ConstantEvaluation, SourceIsAViewWithoutCopy) {
  auto c = std::make_shared<graph::constant_node>(f32, static_shape{2, 2}, std::vector<float>{1, 2, 3, 4});
  auto t = evaluate_constant_expression(make_constant_source_expression(c));
  // Comparing the addresses, not the values, is what shows that nothing was copied.
  EXPECT_EQ(core::tensor_handle_data(t), c->data());
  EXPECT_EQ(core::tensor_handle_shape(t), (static_shape{2, 2}));
  // A null expression gives a null handle and raises no error.
  EXPECT_TRUE(core::handle_is_null(evaluate_constant_expression(nullptr)));
}

TEST(ConstantEvaluation, BadExpressionsNameTheProblem) {
  // The values play no part in this test; what is refused are shapes, types, axes and absent
  // operands.
  auto c3 = std::make_shared<graph::constant_node>(f32, static_shape{2, 3, 4}, std::vector<float>{1});
  auto c2 = std::make_shared<graph::constant_node>(f32, static_shape{2, 4}, std::vector<float>{1});
  auto s3 = make_constant_source_expression(c3);
  auto s2 = make_constant_source_expression(c2);
  // The order that changes nothing is refused like any other unlisted one.
  EXPECT_GENERAL_ERROR(evaluate_constant_expression(make_transposition_expression(s3, {0, 1, 2})),
                       "unsupported transposition order");
  EXPECT_GENERAL_ERROR(evaluate_constant_expression(make_transposition_expression(s2, {1, 0, 2})),
                       "must be 3-D");
  // The order {1, 0, 2} is accepted for i4 and f16, as the transposition cases above show, but
  // this source is f32.
  EXPECT_GENERAL_ERROR(evaluate_constant_expression(make_transposition_expression(s3, {1, 0, 2})),
                       "i4 or f16");
  EXPECT_GENERAL_ERROR(evaluate_constant_expression(make_conversion_expression(s3, f32)), "f16 only");
  EXPECT_GENERAL_ERROR(evaluate_constant_expression(make_concatenation_expression({s3, nullptr}, 2)),
                       "part is missing");
  EXPECT_GENERAL_ERROR(evaluate_constant_expression(make_concatenation_expression({s3, s3}, 1)), "axis 1");
  EXPECT_GENERAL_ERROR(evaluate_constant_expression(make_concatenation_expression({s2, s2}, 0)),
                       "must be 3-D");
  auto h3 =
      make_constant_source_expression(std::make_shared<graph::constant_node>(f16, static_shape{2, 3, 4}));
  EXPECT_GENERAL_ERROR(evaluate_constant_expression(make_concatenation_expression({s3, h3}, 0)),
                       "element type");
  auto odd =
      make_constant_source_expression(std::make_shared<graph::constant_node>(u4, static_shape{2, 3, 3}));
  // A row of 3 four-bit codes ends in the middle of a byte, so a second row could not be appended
  // to it by copying bytes.
  EXPECT_GENERAL_ERROR(evaluate_constant_expression(make_concatenation_expression({odd, odd}, 2)),
                       "even innermost");
  // Weights and scale are both required, unlike the zero point, which may be null.
  EXPECT_GENERAL_ERROR(
      evaluate_constant_expression(make_decompression_expression(nullptr, nullptr, s3, f16, {2, 3, 4})),
      "no weights");
  EXPECT_GENERAL_ERROR(
      evaluate_constant_expression(make_decompression_expression(s3, nullptr, nullptr, f16, {2, 3, 4})),
      "no scale");
  // A graph input carries no values of its own, so it cannot serve as a source.
  auto input = std::make_shared<graph::graph_input_node>(f32, core::partial_shape_from_static_shape({2}));
  EXPECT_GENERAL_ERROR(evaluate_constant_expression(make_constant_source_expression(input)),
                       "not a constant");
}

TEST(WeightDecompression, TableDecodedRowsFollowTheTable) {
  // Codes 1, 2, 3 in bytes 0x21, 0x03; one row scaled by 2.
  auto weights = host_tensor(nf4, {1, 3}, std::vector<std::uint8_t>{0x21, 0x03});
  auto scale = host_tensor(f16, {1, 1}, std::vector<std::uint16_t>{core::f32_to_f16(2.0f)});
  auto result = host_tensor(f16, {1, 3});
  decompress_with_scale(weights, scale, result, {});
  const auto got = tensor_values<std::uint16_t>(result);
  // Code 1 sits in the low half of the first byte and so comes out at index 0. The expected value
  // is multiplied in f32 and rounded to f16 once.
  for (std::uint8_t code = 1; code <= 3; ++code) {
    EXPECT_EQ(got[code - 1], core::f32_to_f16(2.0f * core::four_bit_normal_float_value(code))) << int(code);
  }
  auto decoded = host_tensor(f16, {1, 3});
  // Without a scale the same codes give the bare table values.
  convert_packed_tensor(weights, decoded);
  const auto plain = tensor_values<std::uint16_t>(decoded);
  for (std::uint8_t code = 1; code <= 3; ++code) {
    EXPECT_EQ(plain[code - 1], core::f32_to_f16(core::four_bit_normal_float_value(code)));
  }
}

TEST(WeightDecompression, TableDecodedRowsUseTheirOwnScale) {
  // 2 rows of 5: the row of each element is e / 5, so elements 5 to 9 take the second scale.
  std::vector<std::uint8_t> bytes(5);
  // Byte i holds code 2i in its low half and 2i + 1 in its high half. Byte 2 is 0x54, so it
  // carries element 4 of the first row and element 5 of the second: the border between the rows
  // falls inside a byte.
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<std::uint8_t>((2 * i) | ((2 * i + 1) << 4));
  auto weights = host_tensor(nf4, {2, 5}, bytes);
  auto scale =
      host_tensor(f16, {2, 1}, std::vector<std::uint16_t>{core::f32_to_f16(0.5f), core::f32_to_f16(-3.0f)});
  auto result = host_tensor(f16, {2, 5});
  dequantize_table4_rows(weights, scale, result);
  const auto got = tensor_values<std::uint16_t>(result);
  // Each element's code equals its index, so e serves as both: element 7 expects the table value
  // of code 7 times -3.
  for (std::uint8_t e = 0; e < 10; ++e) {
    EXPECT_EQ(got[e], core::f32_to_f16(core::four_bit_normal_float_value(e) * (e < 5 ? 0.5f : -3.0f)))
        << int(e);
  }
  // The refused inputs differ from the valid call in one operand each: three scales for two rows,
  // 8 result elements for 10 codes, and weights without a row dimension.
  EXPECT_GENERAL_ERROR(dequantize_table4_rows(weights, host_tensor(f16, {3, 1}), result),
                       "one value per weight row");
  EXPECT_GENERAL_ERROR(dequantize_table4_rows(weights, scale, host_tensor(f16, {2, 4})), "element count");
  EXPECT_GENERAL_ERROR(dequantize_table4_rows(host_tensor(nf4, {10}), scale, result), "2-D");
}

TEST(WeightDecompression, UnsupportedTypePairsAreRefused) {
  auto w4 = host_tensor(u4, {2, 64});
  auto z4 = host_tensor(u4, {1});
  auto s16 = host_tensor(f16, {2, 1});
  // With u4 weights the result must be f16, whereas the u8 case that follows asks for a result of
  // the scale's type.
  EXPECT_GENERAL_ERROR(decompress_with_zero_point(w4, z4, s16, host_tensor(f32, {2, 64}), {}), "f16 only");
  auto w8 = host_tensor(u8, {2, 16});
  EXPECT_GENERAL_ERROR(
      decompress_with_zero_point(w8, host_tensor(u8, {2, 1}), s16, host_tensor(f32, {2, 16}), {}),
      "scale's type");
  EXPECT_GENERAL_ERROR(
      decompress_with_zero_point(w8, host_tensor(u4, {2, 1}), s16, host_tensor(f16, {2, 16}), {}),
      "u8 zero point");
  // i8 weights are accepted with a scale alone, so adding a zero point is what gets them refused.
  EXPECT_GENERAL_ERROR(
      decompress_with_zero_point(host_tensor(i8, {2, 16}), z4, s16, host_tensor(f16, {2, 16}), {}), "i8");
  // A scale of {3, 3} cannot be spread over {2, 64}, since neither dimension is 1 or equal to that
  // of the weights.
  EXPECT_GENERAL_ERROR(
      decompress_with_zero_point(w4, z4, host_tensor(f16, {3, 3}), host_tensor(f16, {2, 64}), {}),
      "scale shape");
  // The reverse of the i8 case: u4 weights are refused when no zero point comes with them.
  EXPECT_GENERAL_ERROR(decompress_with_scale(host_tensor(u4, {2, 64}), s16, host_tensor(f16, {2, 64}), {}),
                       "u4");
  EXPECT_GENERAL_ERROR(decompress_with_scale(host_tensor(i8, {2, 16}), s16, host_tensor(f32, {2, 16}), {}),
                       "f16 only");
  EXPECT_GENERAL_ERROR(decompress_with_scale(host_tensor(i4, {64}), s16, host_tensor(f16, {64}), {}),
                       "2-D or 3-D");
  EXPECT_GENERAL_ERROR(convert_packed_tensor(host_tensor(f32, {8}), host_tensor(f16, {8})),
                       "from f32 to f16");
  // A null weights handle is reported as an error of its own and not read.
  EXPECT_GENERAL_ERROR(decompress_with_scale(core::tensor_handle{}, s16, host_tensor(f16, {2, 16}), {}),
                       "empty");
}

}  // namespace
}  // namespace inferium::plugin
