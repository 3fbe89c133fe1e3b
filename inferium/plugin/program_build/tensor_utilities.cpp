/*
 * Converts, decompresses, joins, transposes, gathers, views and scans tensors for the program
 * build. The entry points check handles, types and shapes first and throw on a mismatch, then
 * either work on the raw memory here or pass the tensors to a host kernel picked by element type
 * and scale shape. Element conversion and nf4 decoding split their work through run_chunked, while
 * the joins, transpositions and gathers are plain serial loops. Two 4-bit elements share a byte,
 * the even one in the low half, and the nibble helpers, the nf4 decoder and the joins depend on
 * that layout. Region and slice views share the memory of their tensor; the joins and
 * transpositions return newly allocated ones.
 */
#include "inferium/plugin/program_build/tensor_utilities.hpp"

#include <tbb/task_arena.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "inferium/core/errors.hpp"
#include "inferium/core/float16.hpp"
#include "inferium/core/four_bit_codecs.hpp"
#include "inferium/core/tensor_implementations.hpp"
#include "inferium/host/executor/parallel_parts.hpp"
#include "inferium/host/executor/parallel_split.hpp"
#include "inferium/host/kernels/conversion_kernels.hpp"

namespace inferium::plugin {

using core::element_code;
using core::element_type;
using core::tensor_handle;

namespace {

bool is_set(const tensor_handle& t) { return core::handle_is_set(t); }

// Called before the other accessors touch a handle, so an empty one ends in an error that names
// the argument by its role.
void require_tensor(const tensor_handle& t, const char* what) {
  if (!is_set(t)) INFERIUM_THROW("the ", what, " tensor is empty");
}

element_type type_of(const tensor_handle& t) { return core::tensor_handle_element_type(t); }
const core::static_shape& shape_of(const tensor_handle& t) { return core::tensor_handle_shape(t); }
bool dense(const tensor_handle& t) { return core::tensor_handle_is_dense(t); }
// Concatenation and transposition ask this to decide between counting half bytes and whole
// elements. Type code 21 is the one that the decompression and conversion entry points below send
// to the nf4 table decoder.
bool is_four_bit(element_type t) {
  return t == core::element_type_i4 || t == core::element_type_u4 || t.code() == 21;
}

// One chunk per available worker, but not more chunks than items: 3 items on 8 workers give 3
// chunks, 100 items give 8, and 0 items give 0. The floor of 1 is applied while the value is still
// signed, before the cast.
std::uint64_t max_chunks(std::uint64_t items) {
  const auto workers = static_cast<std::uint64_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
  return std::min(items, workers);
}

// Runs body(begin, end) over [0, n) split by the chunk rule (the parts of host::run_parts are
// those of chunk_item_range).
template <typename Body>
void run_chunked(std::uint64_t n, const Body& body) {
  // The body is handed a begin and an end, not a begin and a count. It should write only what
  // belongs to its own range, so that chunks can run side by side without sharing a byte of
  // output.
  host::run_parts(static_cast<std::int64_t>(n), static_cast<std::int64_t>(max_chunks(n)),
                  [&](std::int64_t begin, std::int64_t end) {
                    body(static_cast<std::uint64_t>(begin), static_cast<std::uint64_t>(end));
                  });
}

tensor_handle new_tensor(element_type type, const core::static_shape& shape) {
  return core::tensor_handle_allocate(type, shape, core::make_default_allocator());
}

// A view over part of `owner`'s memory that keeps the owner alive.
tensor_handle view_of(const tensor_handle& owner, element_type type, const core::static_shape& shape,
                      void* data, const std::vector<std::uint64_t>& strides) {
  auto impl = core::make_view_tensor(type, shape, data, strides);
  // The copied handle travels with the view as its owner object, so the memory behind data stays
  // valid after the caller drops its own handle.
  return core::tensor_handle_construct(std::move(impl), std::make_shared<tensor_handle>(owner));
}

// Carries the caller's threading wishes over to the host kernels. The loops run through
// run_chunked don't see these settings and size their chunks by max_chunks instead.
host::parallel_split_options split_options(const decompression_settings& s) {
  host::parallel_split_options o;
  o.parallel = s.parallel;
  o.parts = s.block_count;
  o.exact_parts = s.fixed_block_count;
  return o;
}

template <typename S>
float element_to_f32(S v) {
  if constexpr (std::is_same_v<S, std::uint64_t>) {
    // Below 2^63 the value fits a signed 64-bit integer unchanged, so the only rounding is the one
    // to float.
    if (v < (std::uint64_t{1} << 63)) return static_cast<float>(static_cast<std::int64_t>(v));
    // Larger values are halved to fit, with the dropped low bit kept as a sticky bit so that ties
    // still round correctly. For v = 2^63 + 2^39 + 1 the half is 2^62 + 2^38 with its lowest bit
    // set, just above the midpoint between two floats, and the result is 2^63 + 2^40. Without the
    // sticky bit it would be an exact tie and round down to 2^63.
    const auto halved = static_cast<std::int64_t>((v >> 1) | (v & 1));
    return static_cast<float>(halved) * 2.0f;
  } else if constexpr (std::is_same_v<S, std::uint32_t>) {
    // Each 32-bit unsigned value is exact in 64 signed bits, so nothing is lost before the final
    // cast.
    return static_cast<float>(static_cast<std::int64_t>(static_cast<std::uint64_t>(v)));
  } else {
    return static_cast<float>(v);
  }
}

// Wrapping the raw bits in a type of their own lets the templates tell bf16, f16 and plain u16
// apart, though the three have the same storage. Tensor memory is read directly through these
// structs, so they must stay exactly two bytes in size.
struct bf16_bits {
  std::uint16_t bits;
};
struct f16_bits {
  std::uint16_t bits;
};

// Gives the run-time element type that belongs to a C++ source type, which convert_tensor_elements
// compares with the tensor's own type. The last branch takes whatever is left as u64, so a new
// source type needs a branch before it.
template <typename S>
element_type type_code_of() {
  if constexpr (std::is_same_v<S, bf16_bits>)
    return core::element_type_bf16;
  else if constexpr (std::is_same_v<S, f16_bits>)
    return core::element_type_f16;
  else if constexpr (std::is_same_v<S, float>)
    return core::element_type_f32;
  else if constexpr (std::is_same_v<S, std::int8_t>)
    return core::element_type_i8;
  else if constexpr (std::is_same_v<S, std::int16_t>)
    return core::element_type_i16;
  else if constexpr (std::is_same_v<S, std::int32_t>)
    return core::element_type_i32;
  else if constexpr (std::is_same_v<S, std::int64_t>)
    return core::element_type_i64;
  else if constexpr (std::is_same_v<S, std::uint8_t>)
    return element_type(element_code::u8);
  else if constexpr (std::is_same_v<S, std::uint16_t>)
    return element_type(element_code::u16);
  else if constexpr (std::is_same_v<S, std::uint32_t>)
    return element_type(element_code::u32);
  else
    return element_type(element_code::u64);
}

// The two bit wrappers are decoded from their 16-bit pattern; the other types are converted by
// numeric value through element_to_f32.
template <typename S>
float convert_one(const S& v) {
  if constexpr (std::is_same_v<S, bf16_bits>)
    return core::bf16_to_f32(v.bits);
  else if constexpr (std::is_same_v<S, f16_bits>)
    return core::f16_to_f32(v.bits);
  else
    return element_to_f32(v);
}

}  // namespace

// Returns the start and the count of chunk c, not its start and end, unlike the ranges that
// run_chunked hands to its body.
std::pair<std::uint64_t, std::uint64_t> chunk_item_range(std::uint64_t n, std::uint64_t chunks,
                                                         std::uint64_t c) {
  const host::split_range r = host::split_evenly(n, chunks, c);
  return {r.start, r.count};
}

// Checks both tensors, then converts element by element in chunks. Source has to match the
// run-time type of the source tensor, because the memory is reinterpreted as an array of Source;
// convert_tensor_by_source_type picks the matching instance.
template <typename Source, typename Destination>
void convert_tensor_elements(const tensor_handle& source, const tensor_handle& destination) {
  require_tensor(source, "source");
  require_tensor(destination, "destination");
  if (!dense(source)) INFERIUM_THROW("the conversion source tensor is not dense");
  if (!dense(destination)) INFERIUM_THROW("the conversion destination tensor is not dense");
  if (shape_of(source) != shape_of(destination))
    INFERIUM_THROW("the conversion source and destination shapes differ");
  // An f32 source needs no conversion and is copied as a whole. This comes before the check
  // against Source, so Source plays no part on this path.
  if (type_of(source) == core::element_type_f32) {
    core::tensor_handle_copy_into(source, destination);
    return;
  }
  if (type_of(source) != type_code_of<Source>())
    INFERIUM_THROW("the conversion source has an unexpected element type");
  if (type_of(destination) != core::element_type_f32) INFERIUM_THROW("the conversion destination is not f32");
  const auto* in = static_cast<const Source*>(core::tensor_handle_data(source, type_of(source)));
  // A null data pointer is accepted only for a tensor with no elements, where the loop below never
  // reads it.
  if (in == nullptr && core::tensor_handle_element_count(source) != 0)
    INFERIUM_THROW("the conversion source has no data");
  auto* out = static_cast<Destination*>(core::tensor_handle_data(destination, core::element_type_f32));
  if (out == nullptr && core::tensor_handle_element_count(destination) != 0) {
    INFERIUM_THROW("the conversion destination has no data");
  }
  const std::uint64_t n = core::tensor_handle_element_count(source);
  // Output element i depends on input element i alone, so the chunks write separate parts of out
  // and their order doesn't matter.
  run_chunked(n, [&](std::uint64_t b, std::uint64_t e) {
    for (std::uint64_t i = b; i < e; ++i) out[i] = convert_one(in[i]);
  });
}

// Turns the run-time element type into the template argument that convert_tensor_elements needs.
// The packed 4-bit types have no case here and end in the throw after the switch;
// convert_packed_tensor is the entry point for them.
void convert_tensor_by_source_type(const tensor_handle& source, const tensor_handle& destination) {
  require_tensor(source, "source");
  switch (type_of(source).id()) {
    case element_code::bf16:
      return convert_tensor_elements<bf16_bits, float>(source, destination);
    case element_code::f16:
      return convert_tensor_elements<f16_bits, float>(source, destination);
    case element_code::f32:
      return convert_tensor_elements<float, float>(source, destination);
    case element_code::i8:
      return convert_tensor_elements<std::int8_t, float>(source, destination);
    case element_code::i16:
      return convert_tensor_elements<std::int16_t, float>(source, destination);
    case element_code::i32:
      return convert_tensor_elements<std::int32_t, float>(source, destination);
    case element_code::i64:
      return convert_tensor_elements<std::int64_t, float>(source, destination);
    case element_code::u8:
      return convert_tensor_elements<std::uint8_t, float>(source, destination);
    case element_code::u16:
      return convert_tensor_elements<std::uint16_t, float>(source, destination);
    case element_code::u32:
      return convert_tensor_elements<std::uint32_t, float>(source, destination);
    case element_code::u64:
      return convert_tensor_elements<std::uint64_t, float>(source, destination);
    default:
      break;
  }
  INFERIUM_THROW("cannot convert elements of type ", core::element_type_name(type_of(source)), " to f32");
}

// ---- weight decompression -------------------------------------------------------------------

float four_bit_table_value(std::uint8_t code) { return core::four_bit_normal_float_value(code); }

namespace {

// Element e lives in byte e / 2, low half for even e and high half for odd e. With a first byte of
// 0xA3, element 0 is 3 and element 1 is 10.
std::uint8_t nibble_at(const std::uint8_t* bytes, std::uint64_t e) {
  return (e & 1) ? static_cast<std::uint8_t>(bytes[e / 2] >> 4)
                 : static_cast<std::uint8_t>(bytes[e / 2] & 0x0f);
}

// Replaces one half of the byte and keeps the other: writing 0xC to an odd element of byte 0x53
// gives 0xC3. As this reads the byte and writes it back, two elements of one byte must not be
// written at the same time, and the byte must have been initialised.
void put_nibble(std::uint8_t* bytes, std::uint64_t e, std::uint8_t v) {
  std::uint8_t& b = bytes[e / 2];
  b = (e & 1) ? static_cast<std::uint8_t>((b & 0x0f) | (v << 4))
              : static_cast<std::uint8_t>((b & 0xf0) | (v & 0x0f));
}

// Decodes nf4 elements: element e -> f16(table(e) x scale_of(e)), byte by byte then the odd tail.
template <typename ScaleOf>
void decode_table4(const std::uint8_t* in, std::uint16_t* out, std::uint64_t n, const ScaleOf& scale_of) {
  // The work is split by input bytes, not by elements, so each chunk owns whole bytes and the two
  // output elements decoded from each.
  const std::uint64_t pairs = n / 2;
  run_chunked(pairs, [&](std::uint64_t b, std::uint64_t e) {
    for (std::uint64_t i = b; i < e; ++i) {
      // The scale is asked for per element, not per byte, because the two halves of one byte can
      // belong to different rows.
      out[2 * i] = core::f32_to_f16(four_bit_table_value(in[i] & 0x0f) * scale_of(2 * i));
      out[2 * i + 1] = core::f32_to_f16(four_bit_table_value(in[i] >> 4) * scale_of(2 * i + 1));
    }
  });
  // With an odd count the last element sits alone in the low half of its byte. For n = 5 the loop
  // covers bytes 0 and 1, elements 0 to 3, and element 4 comes from byte 2.
  if (n % 2 == 1)
    out[n - 1] = core::f32_to_f16(four_bit_table_value(in[(n - 1) / 2] & 0x0f) * scale_of(n - 1));
}

bool shape_is(const core::static_shape& s, std::initializer_list<std::uint64_t> want) {
  return s == core::static_shape(want);
}

}  // namespace

// Multiplies each table value by the scale of its row and stores the product as f16. Rows are
// packed without padding, so the row is found from the flat element number.
void dequantize_table4_rows(const tensor_handle& weights, const tensor_handle& scale,
                            const tensor_handle& result) {
  require_tensor(weights, "weights");
  require_tensor(scale, "scale");
  require_tensor(result, "result");
  if (!dense(weights)) INFERIUM_THROW("the nf4 weights are not dense");
  if (!dense(result)) INFERIUM_THROW("the decompression result is not dense");
  if (!dense(scale)) INFERIUM_THROW("the decompression scale is not dense");
  const std::uint64_t n = core::tensor_handle_element_count(weights);
  if (n != core::tensor_handle_element_count(result))
    INFERIUM_THROW("the nf4 weights and the result differ in element count");
  const auto& ws = shape_of(weights);
  if (ws.size() != 2) INFERIUM_THROW("nf4 weights scaled by rows must be 2-D");
  if (shape_of(scale).empty() || shape_of(scale)[0] != ws[0])
    INFERIUM_THROW("the scale does not hold one value per weight row");
  // The leading extent alone doesn't prove that the values exist: a scale of shape [4, 0] passes
  // the test above for 4 rows but holds none.
  if (core::tensor_handle_element_count(scale) < ws[0])
    INFERIUM_THROW("the scale holds fewer values than rows");
  if (type_of(scale) != core::element_type_f16) INFERIUM_THROW("the nf4 row scale must be f16");
  if (type_of(result) != core::element_type_f16) INFERIUM_THROW("the decompression result must be f16");
  // Past this point there is at least one element, so row_length is nonzero and the division in
  // the scale lookup is defined.
  if (n == 0) return;
  const std::uint64_t row_length = ws[1];
  const auto* in = static_cast<const std::uint8_t*>(core::tensor_handle_data(weights));
  const auto* s = static_cast<const std::uint16_t*>(core::tensor_handle_data(scale, core::element_type_f16));
  auto* out = static_cast<std::uint16_t*>(core::tensor_handle_data(result, core::element_type_f16));
  // For 2 x 3 weights, elements 0 to 2 take s[0] and elements 3 to 5 take s[1]. Byte 1 then holds
  // elements 2 and 3, one from each row.
  decode_table4(in, out, n, [&](std::uint64_t e) { return core::f16_to_f32(s[e / row_length]); });
}

// Plain decoding is the scaled decoder with a constant scale of 1. Only the element counts have to
// agree, not the shapes; convert_packed_tensor establishes the two element types before it calls
// this.
void decode_table4_to_f16(const tensor_handle& source, const tensor_handle& destination) {
  require_tensor(source, "source");
  require_tensor(destination, "destination");
  if (!dense(source)) INFERIUM_THROW("the nf4 source is not dense");
  if (!dense(destination)) INFERIUM_THROW("the f16 destination is not dense");
  const std::uint64_t n = core::tensor_handle_element_count(source);
  if (n != core::tensor_handle_element_count(destination))
    INFERIUM_THROW("the nf4 source and the destination differ in element count");
  if (n == 0) return;
  const auto* in = static_cast<const std::uint8_t*>(core::tensor_handle_data(source));
  auto* out = static_cast<std::uint16_t*>(core::tensor_handle_data(destination, core::element_type_f16));
  decode_table4(in, out, n, [](std::uint64_t) { return 1.0f; });
}

// Picks a host kernel from the weight type first and the scale shape second, after checking that
// the zero point, scale and result types go together. A combination outside the listed ones throws
// before a kernel is called.
void decompress_with_zero_point(const tensor_handle& weights, const tensor_handle& zero_point,
                                const tensor_handle& scale, const tensor_handle& result,
                                const decompression_settings& settings) {
  require_tensor(weights, "weights");
  require_tensor(zero_point, "zero point");
  require_tensor(scale, "scale");
  require_tensor(result, "result");
  const element_type wt = type_of(weights), zt = type_of(zero_point), st = type_of(scale),
                     rt = type_of(result);
  const bool scale_real = st == core::element_type_f16 || st == core::element_type_f32;
  const auto options = split_options(settings);
  if (wt == core::element_type_u4) {
    if (!(zt == core::element_type_u4 || zt == core::element_type_f16 || zt == core::element_type_f32)) {
      INFERIUM_THROW("u4 weights need a u4, f16 or f32 zero point, not ", core::element_type_name(zt));
    }
    if (!scale_real) INFERIUM_THROW("u4 weights need an f16 or f32 scale, not ", core::element_type_name(st));
    if (rt != core::element_type_f16)
      INFERIUM_THROW("u4 weights decompress into f16 only, not ", core::element_type_name(rt));
    const auto& w = shape_of(weights);
    const auto& s = shape_of(scale);
    // For weights [8, 16, 32] a scale of [8, 1, 32] goes to the column kernel and one of [8, 16,
    // 1] to the branch below. When extents of 1 make both shapes equal, as with weights and scale
    // of [8, 1, 1], the column kernel wins because it is tested first.
    if (w.size() == 3 && shape_is(s, {w[0], 1, w[2]})) {
      host::tensor_decompress_u4_column_scale(weights, zero_point, scale, result, options);
    } else if (w.size() == 3 && shape_is(s, {w[0], w[1], 1})) {
      // A zero point of one element and a zero point with more of them go to different kernels,
      // though the scale shape is the same.
      if (core::tensor_handle_element_count(zero_point) == 1) {
        host::tensor_decompress_u4_single_zero_point(weights, zero_point, scale, result, options);
      } else {
        host::tensor_decompress_u4_group_zero_point(weights, zero_point, scale, result, options);
      }
    } else if (!w.empty() && s.size() == 2 && s[0] == w[0] && s[1] == 1) {
      host::tensor_decompress_u4_single_zero_point(weights, zero_point, scale, result, options);
    } else {
      INFERIUM_THROW("no decompression for u4 weights with this scale shape");
    }
    return;
  }
  if (wt.id() == element_code::u8) {
    if (zt.id() != element_code::u8)
      INFERIUM_THROW("u8 weights need a u8 zero point, not ", core::element_type_name(zt));
    if (st != core::element_type_f16)
      INFERIUM_THROW("u8 weights need an f16 scale, not ", core::element_type_name(st));
    // The scale is known to be f16 here, so this admits f16 results only.
    if (rt != st)
      INFERIUM_THROW("u8 weights decompress into the scale's type, not ", core::element_type_name(rt));
    const auto& s = shape_of(scale);
    // A [rows, 1, 1] scale is brought to the 2-D form that the other branch passes directly, so
    // both use the same kernel. Weights of [8, 4, 16] are seen as [8, 64] and the scale [8, 1, 1]
    // as [8, 1]; the result is handed over in its own shape.
    if (s.size() == 3 && s[1] == 1 && s[2] == 1) {
      // Each of the three is seen as a 2-D tensor (extent 0, extent 1 x extent 2) without copying.
      auto as_2d = [](const tensor_handle& t) {
        const auto& sh = shape_of(t);
        if (sh.size() != 3) INFERIUM_THROW("u8 decompression with a 3-D scale needs 3-D tensors");
        // Folding extents 1 and 2 into one is valid only if the rows lie end to end in memory,
        // hence the check before the view is made.
        if (!dense(t)) INFERIUM_THROW("u8 decompression needs dense tensors");
        return view_of(t, type_of(t), {sh[0], sh[1] * sh[2]}, core::tensor_handle_data(t), {});
      };
      host::tensor_decompress_u8_row_zero_point(as_2d(weights), as_2d(zero_point), as_2d(scale), result,
                                                options);
    } else if (s.size() == 2 && !shape_of(weights).empty() && s[0] == shape_of(weights)[0] && s[1] == 1) {
      host::tensor_decompress_u8_row_zero_point(weights, zero_point, scale, result, options);
    } else {
      INFERIUM_THROW("no decompression for u8 weights with this scale shape");
    }
    return;
  }
  INFERIUM_THROW("no decompression with zero point for weights of type ", core::element_type_name(wt));
}

// The counterpart of decompress_with_zero_point for weights without a zero point: i4, i8 and nf4.
// The result type is checked once at the top because each branch produces f16.
void decompress_with_scale(const tensor_handle& weights, const tensor_handle& scale,
                           const tensor_handle& result, const decompression_settings& settings) {
  require_tensor(weights, "weights");
  require_tensor(scale, "scale");
  require_tensor(result, "result");
  if (type_of(result) != core::element_type_f16) {
    INFERIUM_THROW("scaled weights decompress into f16 only, not ", core::element_type_name(type_of(result)));
  }
  const auto options = split_options(settings);
  const element_type wt = type_of(weights);
  if (wt == core::element_type_i4) {
    const auto& w = shape_of(weights);
    const auto& s = shape_of(scale);
    // A 3-D scale whose last extent equals that of the weights means one value per column: weights
    // [8, 16, 32] with scale [8, 1, 32] come here. Other scales, for example [8, 16, 1], go to the
    // group kernel, which also takes 2-D weights.
    if (w.size() == 3 && s.size() == 3 && s[2] == w[2]) {
      host::tensor_decompress_i4_column_scale(weights, scale, result, options);
    } else if (w.size() == 3 || w.size() == 2) {
      host::tensor_decompress_i4_group_scale(weights, scale, result, options);
    } else {
      INFERIUM_THROW("i4 weights must be 2-D or 3-D");
    }
    return;
  }
  if (wt == core::element_type_i8) {
    host::tensor_decompress_i8_row_scale(weights, scale, result, options);
    return;
  }
  // The settings don't reach this path; the nf4 decoder splits its work by its own chunk rule.
  if (wt.code() == 21) {
    dequantize_table4_rows(weights, scale, result);
    return;
  }
  INFERIUM_THROW("no scaled decompression for weights of type ", core::element_type_name(wt));
}

// Looks up the pair of source and destination types in a fixed list and runs the converter for it
// with default splitting settings. Pairs outside the list throw, among them i4 to f32, although u4
// to f32 is there.
void convert_packed_tensor(const tensor_handle& source, const tensor_handle& destination) {
  require_tensor(source, "source");
  require_tensor(destination, "destination");
  const element_type s = type_of(source), d = type_of(destination);
  const host::parallel_split_options options = split_options(decompression_settings{});
  if (s.code() == 21 && d == core::element_type_f16) return decode_table4_to_f16(source, destination);
  if (s == core::element_type_u4 && d == core::element_type_f16)
    return host::tensor_convert_u4_to_f16(source, destination, options);
  if (s == core::element_type_i4 && d == core::element_type_f16)
    return host::tensor_convert_i4_to_f16(source, destination, options);
  if (s == core::element_type_i4 && d == core::element_type_i8)
    return host::tensor_convert_i4_to_i8(source, destination, options);
  if (s == core::element_type_i8 && d == core::element_type_f16)
    return host::tensor_convert_i8_to_f16(source, destination, options);
  if (s == core::element_type_u4 && d == core::element_type_f32)
    return host::tensor_convert_u4_to_f32(source, destination, options);
  if (s == core::element_type_u4 && d == core::element_type_i8)
    return host::tensor_convert_u4_to_i8(source, destination, options);
  INFERIUM_THROW("no packed conversion from ", core::element_type_name(s), " to ",
                 core::element_type_name(d));
}

// ---- concatenation and transposition --------------------------------------------------------

core::tensor_handle concatenate_tensors(const std::vector<tensor_handle>& parts, std::int64_t axis) {
  if (axis != 0 && axis != 2) INFERIUM_THROW("concatenation axis ", axis, " is not 0 or 2");
  if (parts.empty()) INFERIUM_THROW("concatenation without parts");
  for (const auto& p : parts) require_tensor(p, "concatenation part");
  const element_type type = type_of(parts[0]);
  const auto& first = shape_of(parts[0]);
  const bool four_bit = is_four_bit(type);
  std::vector<std::uint64_t> extents;
  std::uint64_t total = 0;
  for (const auto& p : parts) {
    if (type_of(p) != type) INFERIUM_THROW("concatenation parts differ in element type");
    if (!dense(p)) INFERIUM_THROW("concatenation part is not dense");
    const auto& s = shape_of(p);
    if (s.size() != 3) INFERIUM_THROW("concatenation parts must be 3-D, one has rank ", s.size());
    for (std::size_t d = 0; d < 3; ++d) {
      // Only the joined dimension may differ between parts; the other two must equal those of part
      // 0.
      if (static_cast<std::int64_t>(d) != axis && s[d] != first[d]) {
        INFERIUM_THROW("concatenation parts differ in dimension ", d);
      }
    }
    // An even innermost extent makes each row fill whole bytes, so rows can be moved with memcpy
    // and no element has to change its half of a byte. The rule holds for both axes.
    if (four_bit && s[2] % 2 != 0) INFERIUM_THROW("4-bit concatenation parts need an even innermost extent");
    extents.push_back(s[static_cast<std::size_t>(axis)]);
    total += s[static_cast<std::size_t>(axis)];
  }
  core::static_shape out_shape = first;
  out_shape[static_cast<std::size_t>(axis)] = total;
  tensor_handle out = new_tensor(type, out_shape);
  // A result without bytes is returned before its data pointer is used.
  if (core::tensor_handle_byte_size(out) == 0) return out;
  const std::uint64_t element_bytes = core::element_type_byte_size(type);
  // Halving loses nothing for 4-bit types, because the counts passed in are multiples of even
  // innermost extents.
  auto bytes_of = [&](std::uint64_t elements) { return four_bit ? elements / 2 : elements * element_bytes; };
  auto* dst = static_cast<std::uint8_t*>(core::tensor_handle_data(out));
  // Along the first dimension the parts simply follow one another in memory, so one block copy per
  // part is enough.
  if (axis == 0) {
    std::uint64_t offset = 0;
    for (const auto& p : parts) {
      const std::uint64_t n = bytes_of(core::tensor_handle_element_count(p));
      // Parts without elements are skipped, so their data pointer is never given to memcpy.
      if (n != 0) std::memcpy(dst + offset, core::tensor_handle_data(p), n);
      offset += n;
    }
    return out;
  }
  // Along the last dimension each output row is made of one piece from each part. For u4 parts [2,
  // 3, 4] and [2, 3, 6] there are 6 rows of 5 bytes: the first part fills bytes 0 and 1 of each
  // row, the second fills bytes 2 to 4.
  const std::uint64_t rows = out_shape[0] * out_shape[1];
  const std::uint64_t row_bytes = bytes_of(total);
  std::uint64_t column = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::uint64_t d = bytes_of(extents[i]);
    if (d != 0) {
      const auto* src = static_cast<const std::uint8_t*>(core::tensor_handle_data(parts[i]));
      for (std::uint64_t r = 0; r < rows; ++r) std::memcpy(dst + r * row_bytes + column, src + r * d, d);
    }
    // The next part's pieces start where this part's pieces end within the row.
    column += d;
  }
  return out;
}

// Reads one element by row and column from rows packed without padding. With a row length of 5,
// row 1 and column 2 give element 7, the high half of byte 3.
std::uint8_t read_nibble(const tensor_handle& tensor, std::uint64_t row, std::uint64_t column,
                         std::uint64_t row_length) {
  require_tensor(tensor, "4-bit");
  const std::uint64_t e = row * row_length + column;
  // The column is tested on its own because one past the row's end would otherwise land silently
  // in the next row.
  if (column >= row_length || e >= core::tensor_handle_element_count(tensor))
    INFERIUM_THROW("nibble position outside the tensor");
  return nibble_at(static_cast<const std::uint8_t*>(core::tensor_handle_data(tensor)), e);
}

namespace {

// Entry k of order names the input dimension that becomes output dimension k. The callers in this
// namespace have already checked rank and density and pass only permutations of 0, 1 and 2, so the
// entries are used as indexes unchecked.
tensor_handle permute_3d(const tensor_handle& input, const std::vector<std::int64_t>& order) {
  const auto& s = shape_of(input);
  const element_type type = type_of(input);
  const core::static_shape out_shape = {s[static_cast<std::size_t>(order[0])],
                                        s[static_cast<std::size_t>(order[1])],
                                        s[static_cast<std::size_t>(order[2])]};
  tensor_handle out = new_tensor(type, out_shape);
  const std::uint64_t n = core::tensor_handle_element_count(input);
  if (n == 0) return out;
  // Input element strides, in elements.
  const std::uint64_t in_strides[3] = {s[1] * s[2], s[2], 1};
  // Each step is the distance in the input for moving by one along an output dimension. For input
  // [2, 3, 4] and order (2, 0, 1) the output is [4, 2, 3], the input strides are 12, 4 and 1, and
  // the steps are 1, 12 and 4.
  const std::uint64_t step0 = in_strides[order[0]], step1 = in_strides[order[1]],
                      step2 = in_strides[order[2]];
  const auto* src = static_cast<const std::uint8_t*>(core::tensor_handle_data(input));
  auto* dst = static_cast<std::uint8_t*>(core::tensor_handle_data(out));
  const bool four_bit = is_four_bit(type);
  const std::uint64_t eb = core::element_type_byte_size(type);
  // put_nibble merges into the byte that is already there, so the new memory has to be cleared
  // first. This also leaves the spare half of the last byte at 0 when the count is odd.
  if (four_bit) std::memset(dst, 0, core::tensor_handle_byte_size(out));
  std::uint64_t e = 0;
  for (std::uint64_t a = 0; a < out_shape[0]; ++a) {
    for (std::uint64_t b = 0; b < out_shape[1]; ++b) {
      for (std::uint64_t c = 0; c < out_shape[2]; ++c, ++e) {
        // The output is filled in memory order while the read position jumps. In the example
        // above, output position (1, 1, 2) is element 11 and reads input element 1 + 12 + 8 = 21,
        // which is input position (1, 2, 1).
        const std::uint64_t from = a * step0 + b * step1 + c * step2;
        if (four_bit)
          put_nibble(dst, e, nibble_at(src, from));
        else
          std::memcpy(dst + e * eb, src + from * eb, eb);
      }
    }
  }
  return out;
}

// Shared precondition of the transpositions: permute_3d computes its strides from three extents
// alone, which is right only for dense 3-D data.
void require_3d_dense(const tensor_handle& input) {
  require_tensor(input, "transposition input");
  if (shape_of(input).size() != 3)
    INFERIUM_THROW("transposition input must be 3-D, it has rank ", shape_of(input).size());
  if (!dense(input)) INFERIUM_THROW("transposition input is not dense");
}

}  // namespace

// Moves the last dimension to the front, so [2, 3, 4] becomes [4, 2, 3].
tensor_handle transpose_last_to_first(const tensor_handle& input) {
  require_3d_dense(input);
  const element_type t = type_of(input);
  if (t != core::element_type_i4 && t != core::element_type_f32)
    INFERIUM_THROW("order (2, 0, 1) takes i4 or f32 only");
  return permute_3d(input, {2, 0, 1});
}

// Undoes the order of transpose_last_to_first: [4, 2, 3] becomes [2, 3, 4] again. Of the types
// taken here, only f32 is also taken in the other direction.
tensor_handle transpose_to_120(const tensor_handle& input) {
  require_3d_dense(input);
  const element_type t = type_of(input);
  if (t != core::element_type_f16 && t != core::element_type_f32)
    INFERIUM_THROW("order (1, 2, 0) takes f16 or f32 only");
  return permute_3d(input, {1, 2, 0});
}

// Accepts four orders, each with its own pair of element types. A type valid for one order can be
// refused for another: f16 passes with (1, 0, 2) but not with (0, 2, 1).
tensor_handle transpose_3d(const tensor_handle& input, const std::vector<std::int64_t>& order) {
  require_3d_dense(input);
  const element_type t = type_of(input);
  using order_t = std::vector<std::int64_t>;
  if (order == order_t{2, 0, 1}) return transpose_last_to_first(input);
  if (order == order_t{0, 2, 1}) {
    if (t != core::element_type_i4 && t != core::element_type_f32)
      INFERIUM_THROW("order (0, 2, 1) takes i4 or f32 only");
    return permute_3d(input, order);
  }
  if (order == order_t{1, 0, 2}) {
    if (t != core::element_type_i4 && t != core::element_type_f16)
      INFERIUM_THROW("order (1, 0, 2) takes i4 or f16 only");
    return permute_3d(input, order);
  }
  if (order == order_t{1, 2, 0}) return transpose_to_120(input);
  INFERIUM_THROW("unsupported transposition order");
}

// ---- views, gathers and scans ---------------------------------------------------------------

void gather_rows(const tensor_handle& table, const tensor_handle& indices, const tensor_handle& output) {
  require_tensor(table, "table");
  require_tensor(indices, "indices");
  require_tensor(output, "output");
  if (type_of(indices) != core::element_type_i64) INFERIUM_THROW("row indices must be i64");
  const element_type tt = type_of(table);
  if (tt != core::element_type_f16 && tt != core::element_type_f32)
    INFERIUM_THROW("the gathered table must be f16 or f32");
  if (type_of(output) != tt) INFERIUM_THROW("the gather output differs in element type from the table");
  const auto& is = shape_of(indices);
  if (is.size() != 2) INFERIUM_THROW("row indices must be 2-D");
  if (is[0] != 1) INFERIUM_THROW("row indices must have extent 1 in dimension 0");
  const auto& ts = shape_of(table);
  if (ts.size() != 2) INFERIUM_THROW("the gathered table must be 2-D");
  const auto& os = shape_of(output);
  if (os.size() != 3) INFERIUM_THROW("the gather output must be 3-D");
  if (os[2] != ts[1]) INFERIUM_THROW("the gather output's row length differs from the table's");
  if (!dense(table) || !dense(output) || !dense(indices)) INFERIUM_THROW("gather tensors must be dense");
  const std::uint64_t k = is[1], d = ts[1], rows = ts[0];
  if (k > os[0] * os[1]) INFERIUM_THROW("the gather output holds fewer than ", k, " rows");
  if (k == 0) return;
  const auto* ids =
      static_cast<const std::int64_t*>(core::tensor_handle_data(indices, core::element_type_i64));
  // The indices are checked in a pass of their own before the first copy, so a bad index throws
  // with the output still untouched.
  for (std::uint64_t i = 0; i < k; ++i) {
    if (ids[i] < 0 || static_cast<std::uint64_t>(ids[i]) >= rows) {
      INFERIUM_THROW("row index ", ids[i], " outside the table's ", rows, " rows");
    }
  }
  // This comes after the index check, so a wrong index is reported even when the rows are empty.
  if (d == 0) return;
  const std::uint64_t b = core::element_type_byte_size(tt);
  const auto* src = static_cast<const std::uint8_t*>(core::tensor_handle_data(table));
  auto* dst = static_cast<std::uint8_t*>(core::tensor_handle_data(output));
  for (std::uint64_t i = 0; i < k; ++i) {
    // With f16 rows of 4 values a row takes 8 bytes, so indices {2, 0, 2} copy from byte offsets
    // 16, 0 and 16 to offsets 0, 8 and 16.
    std::memcpy(dst + i * d * b, src + static_cast<std::uint64_t>(ids[i]) * d * b, d * b);
  }
}

// Describes the half-open region from begin to end without copying: the view points at the
// region's first element and keeps the strides of the tensor. Writing through the view therefore
// changes the tensor.
tensor_handle tensor_region_view(const tensor_handle& tensor, const std::vector<std::uint64_t>& begin,
                                 const std::vector<std::uint64_t>& end) {
  require_tensor(tensor, "viewed");
  if (begin.size() != end.size()) INFERIUM_THROW("region begin and end differ in length");
  const element_type type = type_of(tensor);
  // Two of these elements share a byte, and a data pointer can't start at half a byte.
  if (type == core::element_type_i4 || type == core::element_type_u4)
    INFERIUM_THROW("no region views of 4-bit tensors");
  const auto& shape = shape_of(tensor);
  if (begin.size() != shape.size())
    INFERIUM_THROW("region rank ", begin.size(), " differs from the tensor's ", shape.size());
  const std::vector<std::uint64_t> strides = core::tensor_handle_strides(tensor);
  core::static_shape view_shape(shape.size());
  std::uint64_t offset = 0;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    // Equal begin and end are allowed and give an extent of 0.
    if (begin[i] > end[i] || end[i] > shape[i]) {
      INFERIUM_THROW("region [", begin[i], ", ", end[i], ") outside dimension ", i, " of length ", shape[i]);
    }
    view_shape[i] = end[i] - begin[i];
    // The strides count bytes, as the offset is added to a byte pointer. For a dense f32 tensor
    // [4, 8] the strides are 32 and 4, so begin {1, 2} and end {3, 8} give a view of [2, 6] at
    // byte offset 40.
    offset += begin[i] * strides[i];
  }
  auto* data = static_cast<std::uint8_t*>(core::tensor_handle_data(tensor));
  // A tensor without data stays without data in the view, since an offset must not be added to a
  // null pointer.
  return view_of(tensor, type, view_shape, data == nullptr ? nullptr : data + offset, strides);
}

// A region view that is cut along one axis and takes the full extent of the others.
tensor_handle tensor_slice_view(const tensor_handle& tensor, std::uint64_t axis, std::uint64_t start,
                                std::uint64_t length) {
  require_tensor(tensor, "viewed");
  const auto& shape = shape_of(tensor);
  if (axis >= shape.size()) INFERIUM_THROW("slice axis ", axis, " outside rank ", shape.size());
  // Comparing with the remaining length avoids the sum of start and length, which could wrap
  // around. For an extent of 10, start 4 and length 7 fail because 7 is more than the 6 left. The
  // first test has to come first, or the subtraction itself could wrap.
  if (start > shape[axis] || length > shape[axis] - start) INFERIUM_THROW("slice outside dimension ", axis);
  std::vector<std::uint64_t> begin(shape.size(), 0), end(shape.begin(), shape.end());
  begin[axis] = start;
  end[axis] = start + length;
  return tensor_region_view(tensor, begin, end);
}

// Finds the first unbroken stretch of values above zero, in flat element order, and returns it as
// begin and end with the end excluded. {0, -1, 3, 5, 0, 7} gives {2, 4}; the later 7 is not looked
// at.
std::pair<std::uint64_t, std::uint64_t> first_positive_run(const tensor_handle& tensor) {
  require_tensor(tensor, "scanned");
  if (!dense(tensor)) INFERIUM_THROW("the scanned tensor is not dense");
  const element_type t = type_of(tensor);
  auto scan = [&](const auto* v) -> std::pair<std::uint64_t, std::uint64_t> {
    const std::uint64_t n = core::tensor_handle_element_count(tensor);
    std::uint64_t i = 0;
    while (i < n && !(v[i] > 0)) ++i;
    // No positive value, or no element at all, gives an empty range. It can't be mistaken for a
    // real run, whose end is at least one past its begin.
    if (i == n) return {0, 0};
    const std::uint64_t open = i;
    while (i < n && v[i] > 0) ++i;
    return {open, i};
  };
  if (t == core::element_type_i32)
    return scan(static_cast<const std::int32_t*>(core::tensor_handle_data(tensor, t)));
  if (t == core::element_type_i64)
    return scan(static_cast<const std::int64_t*>(core::tensor_handle_data(tensor, t)));
  INFERIUM_THROW("scan for positive values needs i32 or i64, not ", core::element_type_name(t));
}

// A text shorter than the prefix is compared whole and so comes out unequal: "ab" doesn't start
// with "abc". An empty prefix matches each text.
bool text_starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, std::min(text.size(), prefix.size())) == prefix;
}

}  // namespace inferium::plugin
