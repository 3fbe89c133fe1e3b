/*
 * Converts tensors to other element types, partly with scales and zero points applied, by checking
 * the operands here and leaving the arithmetic to the avx2 functions. A kernel first runs its
 * checks, then require_avx2, then fetches data pointers and cuts the work into chunks; the chunk
 * runners all end in run_chunks. The checks come before the first write, so a call they refuse
 * leaves the output untouched. tensor_convert_f32_to_f16 differs in allocating its result and
 * converting it in one call. The state shared between calls is the processor description, built
 * once, and the switch avx2_forced_off.
 */
#include "inferium/host/kernels/conversion_kernels.hpp"

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <xbyak/xbyak_util.h>

#include <algorithm>
#include <atomic>

#include "inferium/core/errors.hpp"
#include "inferium/host/kernels/conversion_kernels_avx2.hpp"

namespace inferium::host {

namespace {

// One text per condition, shared by every kernel that checks it.
constexpr const char* source_dense_text = "the source tensor is not dense";
constexpr const char* destination_dense_text = "the destination tensor is not dense";
constexpr const char* weights_dense_text = "the weights tensor is not dense";
constexpr const char* scales_dense_text = "the scales tensor is not dense";
constexpr const char* zero_points_dense_text = "the zero-point tensor is not dense";
constexpr const char* output_dense_text = "the output tensor is not dense";
constexpr const char* source_f32_text = "the source element type is not f32";
constexpr const char* counts_differ_text = "the element counts differ";
constexpr const char* count_multiple_8_text = "the element count is not a multiple of 8";
constexpr const char* count_multiple_64_text = "the element count is not a multiple of 64";
constexpr const char* last_dimension_text = "the last dimension of the weights is not a multiple of 64";
constexpr const char* group_scales_shape_text = "the scales do not hold one value per group of the weights";
constexpr const char* group_zero_points_shape_text =
    "the zero points do not hold one value per group of the weights";
constexpr const char* single_zero_point_text = "there is not exactly one zero point";
constexpr const char* scales_rank_text = "the scales are not of rank 3";
constexpr const char* weights_rank_text = "the weights are not of rank 3";
constexpr const char* column_scales_match_text =
    "the scales do not match the weights' first and last dimensions";
constexpr const char* column_scales_middle_text = "the scales' second dimension is not 1";
constexpr const char* row_scales_shape_text = "the scales do not have the shape [rows, 1]";
constexpr const char* row_zero_points_shape_text = "the zero points do not have the shape [rows, 1]";
constexpr const char* scale_type_text = "the scale element type is not supported";
constexpr const char* zero_point_type_text = "the zero-point element type is not supported";
constexpr const char* no_scales_text = "there are no scales";
constexpr const char* group_size_text = "the group size is not a positive multiple of 64";
constexpr const char* row_length_text = "the row length is not a multiple of 8";
constexpr const char* parts_text = "more parts are required than there are groups";
constexpr const char* needs_avx2_text = "the operation needs a processor with AVX2";

// Outputs of at least this many bytes are written around the caches by the kernels that can:
// they would only push everything else out of the caches before anyone reads them back.
constexpr std::uint64_t streamed_output_bytes = std::uint64_t{16} << 20;

// Elements per part that the capped part counts aim at: 2048 blocks of 64.
constexpr std::uint64_t target_blocks_per_part = 2048;
// The same target as above in elements, 2048 * 64. The group kernels use the block form and the
// converters this one, so the two have to change together.
constexpr std::uint64_t target_elements_per_part = 131072;

// Relaxed access is enough, since the flag publishes no other data.
std::atomic<bool> avx2_forced_off{false};

// The do-while turns the check into a single statement, which check_dense_operands relies on when
// it puts one under an if without braces. The text is used only when the condition fails.
#define INFERIUM_KERNEL_REQUIRE(cond, text) \
  do {                                      \
    if (!(cond)) INFERIUM_THROW(text);      \
  } while (false)

using core::tensor_handle;

std::uint64_t count_of(const tensor_handle& t) { return core::tensor_handle_element_count(t); }
const core::static_shape& shape_of(const tensor_handle& t) { return core::tensor_handle_shape(t); }
core::element_type type_of(const tensor_handle& t) { return core::tensor_handle_element_type(t); }

template <typename T>
T* data_of(const tensor_handle& t, core::element_type type) {
  return static_cast<T*>(core::tensor_handle_data(t, type));
}

// Has to run before any avx2 function, since those instructions fault on a processor without them.
// The kernels call it after their operand checks, so a bad operand gives the same error whatever
// the processor.
void require_avx2() {
  if (!cpu_has_avx2()) INFERIUM_THROW(needs_avx2_text);
}

// The test for an empty shape comes first because back() on one is undefined. A last dimension of
// 0 passes, as 0 % 64 is 0.
bool last_dimension_fits(const core::static_shape& shape) { return !shape.empty() && shape.back() % 64 == 0; }

// Scales (or zero points) of one value per group: [W0, W1, 1], or [W0, 1] when allowed.
bool group_shape_fits(const core::static_shape& values, const core::static_shape& weights,
                      bool rank_two_allowed) {
  // Weights [32, 4, 64] go with [32, 4, 1], that is 128 groups of 64; weights [32, 128] go with
  // [32, 1], that is 32 groups of 128. Weights of rank 2 also pass with values of rank 3, but
  // their groups would hold one element, which checked_group_size refuses.
  if (values.size() == 3)
    return weights.size() >= 2 && values[0] == weights[0] && values[1] == weights[1] && values[2] == 1;
  if (values.size() == 2 && rank_two_allowed)
    return weights.size() >= 1 && values[0] == weights[0] && values[1] == 1;
  return false;
}

bool row_shape_fits(const core::static_shape& values, const core::static_shape& weights) {
  // Dimensions of the weights after the first are not looked at, since they all count as one row:
  // weights [4, 2, 8] with values [4, 1] have rows of 16.
  return values.size() == 2 && !weights.empty() && values[0] == weights[0] && values[1] == 1;
}

// Runs chunks 0..chunks-1; the body gets a contiguous run (first chunk, number of chunks). With
// `streamed` (the body writes with streamed stores), each run's thread orders its streamed stores
// when the run is done.
template <typename Body>
void run_chunks(std::uint64_t chunks, bool parallel, const Body& body, bool streamed = false) {
  std::uint64_t workers = 1;
  if (parallel) {
    // The cap at the chunk count avoids workers without work: 3 chunks in an arena of 16 threads
    // start 3 workers.
    workers =
        std::min<std::uint64_t>(chunks, static_cast<std::uint64_t>(tbb::this_task_arena::max_concurrency()));
  }
  // Streamed stores are weakly ordered, and a fence orders those of its own thread alone. It
  // therefore has to run here, on the thread that wrote, before the loop's end tells others that
  // the output is ready.
  const auto run_body = [&](std::uint64_t first, std::uint64_t count) {
    body(first, count);
    if (streamed) avx2::finish_streamed_stores();
  };
  // A single worker stays on the calling thread and skips TBB. Zero chunks also end up here, since
  // the minimum above is then 0, and the body is not called.
  if (workers <= 1) {
    if (chunks > 0) run_body(0, chunks);
    return;
  }
  loop_handover handover;
  // The loop runs over workers and not over chunks, so each index makes one body call for one
  // contiguous run. part_starts and part_ends enclose every index, even one whose run is empty,
  // and joined follows once the loop has returned.
  tbb::parallel_for(
      std::uint64_t{0}, workers, std::uint64_t{1},
      [&](std::uint64_t w) {
        handover.part_starts();
        const split_range run = split_evenly(chunks, workers, w);
        if (run.count > 0) run_body(run.start, run.count);
        handover.part_ends();
      },
      tbb::static_partitioner());
  handover.joined();
}

// Groups per chunk of the group kernels, after the group count and size were checked.
std::uint64_t groups_per_chunk(std::uint64_t groups, std::uint64_t group_size,
                               const parallel_split_options& options) {
  // Without a part count each group is a chunk of its own, and run_chunks spreads them over the
  // workers.
  if (options.parts == 0) return 1;
  std::uint64_t parts = options.parts;
  if (!options.exact_parts) {
    // Groups of 128 elements are 2 blocks each, so a part should have 1024 groups: 4096 groups
    // with 16 parts asked for are cut to 4 parts. A group of more than 2048 blocks makes the
    // quotient 0, which the maximum lifts to 1.
    const std::uint64_t needed = std::max<std::uint64_t>(target_blocks_per_part / (group_size / 64), 1);
    parts = std::min(parts, std::max<std::uint64_t>(groups / needed, 1));
  }
  // The result is at least 1, which run_groups needs because it divides by it. Capped parts cannot
  // exceed the group count, and for exact parts checked_group_size has made sure of that.
  return groups / parts;
}

// Checks shared by the group kernels after their listed checks; gives the group size.
std::uint64_t checked_group_size(std::uint64_t groups, std::uint64_t count,
                                 const parallel_split_options& options) {
  // Must come first, as the next line divides by the group count.
  INFERIUM_KERNEL_REQUIRE(groups > 0, no_scales_text);
  const std::uint64_t size = count / groups;
  // The product catches a remainder that the division drops: 193 elements in 3 groups give a size
  // of 64, but 64 * 3 is 192.
  INFERIUM_KERNEL_REQUIRE(size >= 64 && size % 64 == 0 && size * groups == count, group_size_text);
  INFERIUM_KERNEL_REQUIRE(options.parts == 0 || !options.exact_parts || options.parts <= groups, parts_text);
  return size;
}

// Whether an f16 output of `elements` values is written around the caches.
bool streams_f16_output(std::uint64_t elements) { return elements * 2 >= streamed_output_bytes; }

// Runs fn(item) over items [0, items) in `chunks` chunks of `per_chunk` items (the last chunk
// stops at the end; `streamed` as for run_chunks).
template <typename Fn>
void run_item_chunks(std::uint64_t items, std::uint64_t per_chunk, std::uint64_t chunks, bool parallel,
                     const Fn& fn, bool streamed) {
  run_chunks(
      chunks, parallel,
      [&](std::uint64_t first, std::uint64_t count) {
        // With 10 items in chunks of 4, the third chunk would end at 12 and is held to 10. A chunk
        // that starts at or past the end makes no call at all, which the exact split in run_rows
        // depends on.
        const std::uint64_t end = std::min((first + count) * per_chunk, items);
        for (std::uint64_t item = first * per_chunk; item < end; ++item) fn(item);
      },
      streamed);
}

// Runs fn(group) over every group, chunked by the group-kernel rules (`streamed` as for
// run_chunks).
template <typename Fn>
void run_groups(std::uint64_t groups, std::uint64_t group_size, const parallel_split_options& options,
                const Fn& fn, bool streamed) {
  // Dividing the group count by this, rounded up, gives a short last chunk for the groups left
  // over.
  const std::uint64_t per_chunk = groups_per_chunk(groups, group_size, options);
  run_item_chunks(groups, per_chunk, (groups + per_chunk - 1) / per_chunk, options.parallel, fn, streamed);
}

// Runs fn(row) over the rows of the column kernels, chunked by the row rules (`streamed` as for
// run_chunks).
template <typename Fn>
void run_rows(std::uint64_t rows, const parallel_split_options& options, const Fn& fn, bool streamed) {
  // With no part count all rows form one chunk, unlike the group and element rules, which then use
  // their smallest chunk. Zero rows give zero chunks.
  std::uint64_t per_chunk = rows;
  std::uint64_t chunks = rows > 0 ? 1 : 0;
  if (options.parts != 0) {
    if (options.exact_parts) {
      // Rounding up makes the requested chunks cover every row, though the last ones may be empty:
      // 5 rows in 4 parts are 2 per chunk, and the fourth chunk would start at row 6. Zero rows
      // give a length of 0 and therefore no chunks.
      per_chunk = (rows + options.parts - 1) / options.parts;
      chunks = per_chunk > 0 ? options.parts : 0;
    } else {
      // Rounding down can give more chunks than parts: 10 rows with 4 parts make 5 chunks of 2.
      // The minimum of 1 serves fewer rows than parts, so 3 rows with 8 parts make 3 chunks, and
      // keeps the next division valid.
      per_chunk = std::max<std::uint64_t>(rows / options.parts, 1);
      chunks = (rows + per_chunk - 1) / per_chunk;
    }
  }
  run_item_chunks(rows, per_chunk, chunks, options.parallel, fn, streamed);
}

// Runs body(first, count) over elements [0, n) cut into chunks of a multiple of 64 elements
// (the last one takes the remainder), by the element rule of the converters: `parts` parts,
// capped at parts of about 131,072 elements unless exact (`streamed` as for run_chunks).
template <typename Body>
void run_element_chunks(std::uint64_t n, const parallel_split_options& options, const Body& body,
                        bool streamed = false) {
  std::uint64_t chunk = 64;
  if (options.parts != 0) {
    // For 1,000,000 elements and 16 parts the cap is 1,000,000 / 131,072 = 7. The chunk below then
    // becomes 142,848 elements; 7 of them cover 999,936, and 64 elements remain.
    const std::uint64_t parts =
        options.exact_parts
            ? options.parts
            : std::min(options.parts, std::max<std::uint64_t>(n / target_elements_per_part, 1));
    // Multiples of 64 make each chunk of a 4-bit tensor start on a whole byte, 64 elements being
    // 32 bytes. The minimum of 64 keeps the division below from dividing by 0 when there are fewer
    // elements than that per part.
    chunk = std::max<std::uint64_t>((n / parts) / 64 * 64, 64);
  }
  const std::uint64_t chunks = n / chunk;
  run_chunks(
      chunks, options.parallel,
      [&](std::uint64_t first, std::uint64_t count) { body(chunk * first, chunk * count); }, streamed);
  // The remainder is shorter than one chunk and runs on the calling thread once the chunks are
  // done. It does not pass through run_chunks, so its streamed stores need their own finishing
  // call.
  if (n > chunk * chunks) {
    body(chunk * chunks, n - chunk * chunks);
    if (streamed) avx2::finish_streamed_stores();
  }
}

// The scale of one group or row as float: f32 as it is, f16 widened.
float scale_at(const void* scales, bool half, std::uint64_t i) {
  // The widening is itself an avx2 function, so callers reach this only after require_avx2.
  return half ? avx2::f16_to_f32(static_cast<const std::uint16_t*>(scales)[i])
              : static_cast<const float*>(scales)[i];
}

float u4_at(const std::uint8_t* data, std::uint64_t i) {
  // Two elements share a byte, the even one in the low half: 0x5A holds 10 for element 0 and 5 for
  // element 1.
  const std::uint8_t byte = data[i / 2];
  return static_cast<float>(i % 2 == 0 ? (byte & 0x0f) : (byte >> 4));
}

void check_pair(const tensor_handle& source, const tensor_handle& destination) {
  // The kernels find elements by their linear index from the data pointer, so a tensor with gaps
  // would be read or written at the wrong places.
  INFERIUM_KERNEL_REQUIRE(core::tensor_handle_is_dense(source), source_dense_text);
  INFERIUM_KERNEL_REQUIRE(core::tensor_handle_is_dense(destination), destination_dense_text);
  // Only the counts have to agree, not the shapes: a source of [2, 64] may fill a destination of
  // [128].
  INFERIUM_KERNEL_REQUIRE(count_of(source) == count_of(destination), counts_differ_text);
}

bool is_scale_type(core::element_type t) {
  return t == core::element_type_f16 || t == core::element_type_f32;
}

// Density of every operand of a decompression kernel (zero points only where the kernel has them),
// then the output's element count against the weights'; gives the weights' element count.
std::uint64_t check_dense_operands(const tensor_handle& weights, const tensor_handle* zero_points,
                                   const tensor_handle& scales, const tensor_handle& output) {
  INFERIUM_KERNEL_REQUIRE(core::tensor_handle_is_dense(weights), weights_dense_text);
  // A null pointer stands for a kernel without zero points. The check is skipped then, and the
  // remaining operands are checked in the same order.
  if (zero_points != nullptr)
    INFERIUM_KERNEL_REQUIRE(core::tensor_handle_is_dense(*zero_points), zero_points_dense_text);
  INFERIUM_KERNEL_REQUIRE(core::tensor_handle_is_dense(scales), scales_dense_text);
  INFERIUM_KERNEL_REQUIRE(core::tensor_handle_is_dense(output), output_dense_text);
  const std::uint64_t n = count_of(weights);
  INFERIUM_KERNEL_REQUIRE(count_of(output) == n, counts_differ_text);
  return n;
}

// Shape checks of the column kernels: weights [A, B, C] with C a multiple of 64, scales [A, 1, C].
void check_column_shapes(const core::static_shape& ws, const core::static_shape& ss) {
  INFERIUM_KERNEL_REQUIRE(last_dimension_fits(ws), last_dimension_text);
  // Both ranks are established before the lines below index the shapes; the last-dimension test
  // above accepts any rank from 1 up.
  INFERIUM_KERNEL_REQUIRE(ss.size() == 3, scales_rank_text);
  INFERIUM_KERNEL_REQUIRE(ws.size() == 3, weights_rank_text);
  INFERIUM_KERNEL_REQUIRE(ss[0] == ws[0] && ss[2] == ws[2], column_scales_match_text);
  INFERIUM_KERNEL_REQUIRE(ss[1] == 1, column_scales_middle_text);
}

// Checks shared by the row kernels after their listed checks; gives the row length.
std::uint64_t checked_row_length(std::uint64_t rows, std::uint64_t count) {
  // Guards the division below. The product then refuses counts that do not split evenly, so that
  // count = rows * length holds for the row kernels.
  INFERIUM_KERNEL_REQUIRE(rows > 0, no_scales_text);
  const std::uint64_t length = count / rows;
  INFERIUM_KERNEL_REQUIRE(length % 8 == 0 && length * rows == count, row_length_text);
  return length;
}

}  // namespace

const Xbyak::util::Cpu& cpu_features_instance() {
  // Built on the first call and kept; C++ makes that first construction safe when several threads
  // arrive at once.
  static const Xbyak::util::Cpu cpu;
  return cpu;
}

bool cpu_has_avx2() {
  // The switch is read on every call, so it affects kernels that start later, while one already
  // past require_avx2 runs on.
  if (avx2_forced_off.load(std::memory_order_relaxed)) return false;
  return cpu_features_instance().has(Xbyak::util::Cpu::tAVX2);
}

// The switch can only take AVX2 away: passing false returns to what the processor reports and
// cannot enable what it lacks.
void cpu_force_without_avx2(bool forced) { avx2_forced_off.store(forced, std::memory_order_relaxed); }

tensor_handle tensor_convert_f32_to_f16(const tensor_handle& source) {
  INFERIUM_KERNEL_REQUIRE(type_of(source) == core::element_type_f32, source_f32_text);
  const std::uint64_t n = count_of(source);
  INFERIUM_KERNEL_REQUIRE(n % 8 == 0, count_multiple_8_text);
  INFERIUM_KERNEL_REQUIRE(core::tensor_handle_is_dense(source), source_dense_text);
  require_avx2();
  // The allocation comes after all checks, so a refused source costs no memory. The result takes
  // the source's shape, and the conversion covers all n elements in one call.
  tensor_handle result =
      core::tensor_handle_allocate(core::element_type_f16, shape_of(source), core::make_default_allocator());
  avx2::convert_f32_to_f16(data_of<const float>(source, core::element_type_f32),
                           data_of<std::uint16_t>(result, core::element_type_f16), n);
  return result;
}

void tensor_convert_i4_to_f16(const tensor_handle& source, const tensor_handle& destination,
                              const parallel_split_options& options) {
  check_pair(source, destination);
  require_avx2();
  const std::uint64_t n = count_of(source);
  const auto* from = data_of<const std::uint8_t>(source, core::element_type_i4);
  auto* to = data_of<std::uint16_t>(destination, core::element_type_f16);
  // Chunks are fixed at one block of 64 here and options.parts is not consulted. 200 elements give
  // 3 blocks and a tail of 8.
  const std::uint64_t blocks = n / 64;
  // At two bytes per f16 value the streaming threshold is reached at 8,388,608 elements. The flag
  // goes to both the conversion and run_chunks, because streamed stores need the finishing call
  // that run_chunks makes.
  const bool stream = streams_f16_output(n);
  run_chunks(
      blocks, options.parallel,
      [&](std::uint64_t first, std::uint64_t count) {
        avx2::convert_i4_to_f16(from, to, 64 * first, 64 * count, stream);
      },
      stream);
  // The tail has at most 63 elements and may be empty. It is passed without the stream argument,
  // and no finishing call follows it.
  avx2::convert_i4_to_f16(from, to, 64 * blocks, n - 64 * blocks);
}

void tensor_convert_i4_to_i8(const tensor_handle& source, const tensor_handle& destination,
                             const parallel_split_options& options) {
  check_pair(source, destination);
  require_avx2();
  const std::uint64_t n = count_of(source);
  const auto* from = data_of<const std::uint8_t>(source, core::element_type_i4);
  auto* to = data_of<std::int8_t>(destination, core::element_type_i8);
  // Chunk lengths follow the same rule as in run_element_chunks, but the closing call for the
  // remainder is made even when nothing remains.
  std::uint64_t chunk = 64;
  if (options.parts != 0) {
    const std::uint64_t parts =
        options.exact_parts
            ? options.parts
            : std::min(options.parts, std::max<std::uint64_t>(n / target_elements_per_part, 1));
    chunk = std::max<std::uint64_t>((n / parts) / 64 * 64, 64);
  }
  const std::uint64_t chunks = n / chunk;
  run_chunks(chunks, options.parallel, [&](std::uint64_t first, std::uint64_t count) {
    avx2::convert_i4_to_i8(from, to, chunk * first, chunk * count);
  });
  avx2::convert_i4_to_i8(from, to, chunk * chunks, n - chunk * chunks);
}

void tensor_convert_i8_to_f16(const tensor_handle& source, const tensor_handle& destination,
                              const parallel_split_options& options) {
  check_pair(source, destination);
  // Chunks are multiples of 64, so with this check the remainder is a multiple of 8 as well: 72
  // elements run as 64 and 8.
  INFERIUM_KERNEL_REQUIRE(count_of(source) % 8 == 0, count_multiple_8_text);
  require_avx2();
  const auto* from = data_of<const std::int8_t>(source, core::element_type_i8);
  auto* to = data_of<std::uint16_t>(destination, core::element_type_f16);
  const bool stream = streams_f16_output(count_of(source));
  run_element_chunks(
      count_of(source), options,
      [&](std::uint64_t first, std::uint64_t count) {
        // One element is one byte in the source, so both pointers can be moved to the chunk. The
        // 4-bit kernels pass the unmoved pointers and an element index instead, since two elements
        // share an address.
        avx2::convert_i8_to_f16(from + first, to + first, count, stream);
      },
      stream);
}

void tensor_convert_u4_to_f16(const tensor_handle& source, const tensor_handle& destination,
                              const parallel_split_options& options) {
  check_pair(source, destination);
  // With the count and the chunk both multiples of 64, whatever remains after the chunks is a
  // multiple of 64 too.
  INFERIUM_KERNEL_REQUIRE(count_of(source) % 64 == 0, count_multiple_64_text);
  require_avx2();
  const auto* from = data_of<const std::uint8_t>(source, core::element_type_u4);
  auto* to = data_of<std::uint16_t>(destination, core::element_type_f16);
  const bool stream = streams_f16_output(count_of(source));
  run_element_chunks(
      count_of(source), options,
      [&](std::uint64_t first, std::uint64_t count) {
        avx2::convert_u4_to_f16(from, to, first, count, stream);
      },
      stream);
}

void tensor_convert_u4_to_f32(const tensor_handle& source, const tensor_handle& destination,
                              const parallel_split_options& options) {
  check_pair(source, destination);
  require_avx2();
  const auto* from = data_of<const std::uint8_t>(source, core::element_type_u4);
  auto* to = data_of<float>(destination, core::element_type_f32);
  // The output is not streamed, whatever its size. Any element count is accepted, so the last call
  // may have an odd length; it still starts on a whole byte.
  run_element_chunks(count_of(source), options, [&](std::uint64_t first, std::uint64_t count) {
    avx2::convert_u4_to_f32(from, to, first, count);
  });
}

void tensor_convert_u4_to_i8(const tensor_handle& source, const tensor_handle& destination,
                             const parallel_split_options& options) {
  check_pair(source, destination);
  require_avx2();
  const auto* from = data_of<const std::uint8_t>(source, core::element_type_u4);
  auto* to = data_of<std::int8_t>(destination, core::element_type_i8);
  run_element_chunks(count_of(source), options, [&](std::uint64_t first, std::uint64_t count) {
    avx2::convert_u4_to_i8(from, to, first, count);
  });
}

void tensor_decompress_i4_group_scale(const tensor_handle& weights, const tensor_handle& scales,
                                      const tensor_handle& output, const parallel_split_options& options) {
  const std::uint64_t n = check_dense_operands(weights, nullptr, scales, output);
  INFERIUM_KERNEL_REQUIRE(last_dimension_fits(shape_of(weights)), last_dimension_text);
  INFERIUM_KERNEL_REQUIRE(group_shape_fits(shape_of(scales), shape_of(weights), true),
                          group_scales_shape_text);
  const core::element_type scale_type = type_of(scales);
  INFERIUM_KERNEL_REQUIRE(is_scale_type(scale_type), scale_type_text);
  // The shape check makes this the number of groups the weights really have, so g indexes the
  // scales within their bounds.
  const std::uint64_t groups = count_of(scales);
  const std::uint64_t size = checked_group_size(groups, n, options);
  require_avx2();
  const auto* w = data_of<const std::uint8_t>(weights, core::element_type_i4);
  // The scales stay untyped because they may be f16 or f32; `half` tells scale_at how to read
  // them.
  const void* s = core::tensor_handle_data(scales, scale_type);
  auto* out = data_of<std::uint16_t>(output, core::element_type_f16);
  const bool half = scale_type == core::element_type_f16;
  const bool stream = streams_f16_output(n);
  // Group g covers the elements from g * size on. As the size is a multiple of 64, each group
  // starts on a whole byte: group 3 of size 64 starts at element 192, byte 96.
  run_groups(
      groups, size, options,
      [&](std::uint64_t g) { avx2::scale_i4_to_f16(w, out, g * size, size, scale_at(s, half, g), stream); },
      stream);
}

void tensor_decompress_i4_column_scale(const tensor_handle& weights, const tensor_handle& scales,
                                       const tensor_handle& output, const parallel_split_options& options) {
  check_dense_operands(weights, nullptr, scales, output);
  const core::static_shape& ws = shape_of(weights);
  const core::static_shape& ss = shape_of(scales);
  check_column_shapes(ws, ss);
  INFERIUM_KERNEL_REQUIRE(type_of(scales) == core::element_type_f32, scale_type_text);
  require_avx2();
  const auto* w = data_of<const std::uint8_t>(weights, core::element_type_i4);
  const auto* s = data_of<const float>(scales, core::element_type_f32);
  auto* out = data_of<std::uint16_t>(output, core::element_type_f16);
  const std::uint64_t b_rows = ws[1];
  const std::uint64_t c = ws[2];
  const bool stream = streams_f16_output(count_of(weights));
  // Chunks are cut along the first dimension, and all b_rows rows under one index a reuse the same
  // c scales. For weights [2, 3, 64], a = 1 and b = 2 start at element (1 * 3 + 2) * 64 = 320 and
  // use the scales from index 64 on.
  run_rows(
      ws[0], options,
      [&](std::uint64_t a) {
        for (std::uint64_t b = 0; b < b_rows; ++b)
          avx2::scale_i4_to_f16_each(w, out, (a * b_rows + b) * c, c, s + a * c, stream);
      },
      stream);
}

void tensor_decompress_i8_row_scale(const tensor_handle& weights, const tensor_handle& scales,
                                    const tensor_handle& output, const parallel_split_options& options) {
  const std::uint64_t n = check_dense_operands(weights, nullptr, scales, output);
  INFERIUM_KERNEL_REQUIRE(n % 8 == 0, count_multiple_8_text);
  INFERIUM_KERNEL_REQUIRE(row_shape_fits(shape_of(scales), shape_of(weights)), row_scales_shape_text);
  const core::element_type scale_type = type_of(scales);
  INFERIUM_KERNEL_REQUIRE(is_scale_type(scale_type), scale_type_text);
  const std::uint64_t rows = count_of(scales);
  const std::uint64_t length = checked_row_length(rows, n);
  require_avx2();
  const auto* w = data_of<const std::int8_t>(weights, core::element_type_i8);
  const void* s = core::tensor_handle_data(scales, scale_type);
  auto* out = data_of<std::uint16_t>(output, core::element_type_f16);
  const bool half = scale_type == core::element_type_f16;
  const bool stream = streams_f16_output(n);
  // Work is cut by elements and not by rows, so a chunk may start inside a row: with rows of 24,
  // element 64 is position 16 of row 2. The base pointers, `first` and the row length therefore
  // all go along.
  run_element_chunks(
      n, options,
      [&](std::uint64_t first, std::uint64_t count) {
        avx2::scale_i8_rows_to_f16(w, out, first, count, length, s, half, stream);
      },
      stream);
}

void tensor_decompress_u4_group_zero_point(const tensor_handle& weights, const tensor_handle& zero_points,
                                           const tensor_handle& scales, const tensor_handle& output,
                                           const parallel_split_options& options) {
  const std::uint64_t n = check_dense_operands(weights, &zero_points, scales, output);
  INFERIUM_KERNEL_REQUIRE(last_dimension_fits(shape_of(weights)), last_dimension_text);
  INFERIUM_KERNEL_REQUIRE(group_shape_fits(shape_of(scales), shape_of(weights), false),
                          group_scales_shape_text);
  // Scales and zero points must both have the shape [W0, W1, 1], so one g is a valid index into
  // either. The rank-2 form is refused for both.
  INFERIUM_KERNEL_REQUIRE(group_shape_fits(shape_of(zero_points), shape_of(weights), false),
                          group_zero_points_shape_text);
  INFERIUM_KERNEL_REQUIRE(type_of(zero_points) == core::element_type_u4, zero_point_type_text);
  INFERIUM_KERNEL_REQUIRE(type_of(scales) == core::element_type_f16, scale_type_text);
  const std::uint64_t groups = count_of(scales);
  const std::uint64_t size = checked_group_size(groups, n, options);
  require_avx2();
  const auto* w = data_of<const std::uint8_t>(weights, core::element_type_u4);
  const auto* z = data_of<const std::uint8_t>(zero_points, core::element_type_u4);
  const void* s = core::tensor_handle_data(scales, core::element_type_f16);
  auto* out = data_of<std::uint16_t>(output, core::element_type_f16);
  const bool stream = streams_f16_output(n);
  run_groups(
      groups, size, options,
      [&](std::uint64_t g) {
        // The zero points are packed two to a byte like the weights, so group 5 takes the high
        // half of byte 2.
        avx2::scale_u4_to_f16(w, out, g * size, size, u4_at(z, g), scale_at(s, true, g), stream);
      },
      stream);
}

void tensor_decompress_u4_single_zero_point(const tensor_handle& weights, const tensor_handle& zero_point,
                                            const tensor_handle& scales, const tensor_handle& output,
                                            const parallel_split_options& options) {
  const std::uint64_t n = check_dense_operands(weights, &zero_point, scales, output);
  // Requiring exactly one element makes the later read of element 0 valid.
  INFERIUM_KERNEL_REQUIRE(count_of(zero_point) == 1, single_zero_point_text);
  INFERIUM_KERNEL_REQUIRE(last_dimension_fits(shape_of(weights)), last_dimension_text);
  INFERIUM_KERNEL_REQUIRE(group_shape_fits(shape_of(scales), shape_of(weights), true),
                          group_scales_shape_text);
  INFERIUM_KERNEL_REQUIRE(type_of(zero_point) == core::element_type_u4, zero_point_type_text);
  INFERIUM_KERNEL_REQUIRE(type_of(scales) == core::element_type_f16, scale_type_text);
  const std::uint64_t groups = count_of(scales);
  const std::uint64_t size = checked_group_size(groups, n, options);
  require_avx2();
  const auto* w = data_of<const std::uint8_t>(weights, core::element_type_u4);
  // Read once ahead of the loop, from the low half of the first byte, and then shared by all
  // groups. The u4 check above is what makes this decoding right.
  const float z = u4_at(data_of<const std::uint8_t>(zero_point, core::element_type_u4), 0);
  const void* s = core::tensor_handle_data(scales, core::element_type_f16);
  auto* out = data_of<std::uint16_t>(output, core::element_type_f16);
  const bool stream = streams_f16_output(n);
  run_groups(
      groups, size, options,
      [&](std::uint64_t g) {
        avx2::scale_u4_to_f16(w, out, g * size, size, z, scale_at(s, true, g), stream);
      },
      stream);
}

void tensor_decompress_u4_column_scale(const tensor_handle& weights, const tensor_handle& zero_point,
                                       const tensor_handle& scales, const tensor_handle& output,
                                       const parallel_split_options& options) {
  check_dense_operands(weights, &zero_point, scales, output);
  INFERIUM_KERNEL_REQUIRE(count_of(zero_point) == 1, single_zero_point_text);
  const core::static_shape& ws = shape_of(weights);
  const core::static_shape& ss = shape_of(scales);
  check_column_shapes(ws, ss);
  INFERIUM_KERNEL_REQUIRE(type_of(zero_point) == core::element_type_f32, zero_point_type_text);
  // The zero point was just required to be f32, so comparing with its type demands f32 scales too.
  INFERIUM_KERNEL_REQUIRE(type_of(scales) == type_of(zero_point), scale_type_text);
  require_avx2();
  const auto* w = data_of<const std::uint8_t>(weights, core::element_type_u4);
  // Unlike the group kernels, this one takes its zero point as a float, so it can be used without
  // unpacking.
  const float z = *data_of<const float>(zero_point, core::element_type_f32);
  const auto* s = data_of<const float>(scales, core::element_type_f32);
  auto* out = data_of<std::uint16_t>(output, core::element_type_f16);
  const std::uint64_t b_rows = ws[1];
  const std::uint64_t c = ws[2];
  const bool stream = streams_f16_output(count_of(weights));
  // Rows and scales are laid out as in tensor_decompress_i4_column_scale, with the one zero point
  // applied throughout.
  run_rows(
      ws[0], options,
      [&](std::uint64_t a) {
        for (std::uint64_t b = 0; b < b_rows; ++b)
          avx2::scale_u4_to_f16_each(w, out, (a * b_rows + b) * c, c, z, s + a * c, stream);
      },
      stream);
}

void tensor_decompress_u8_row_zero_point(const tensor_handle& weights, const tensor_handle& zero_points,
                                         const tensor_handle& scales, const tensor_handle& output,
                                         const parallel_split_options& options) {
  const std::uint64_t n = check_dense_operands(weights, &zero_points, scales, output);
  INFERIUM_KERNEL_REQUIRE(n % 8 == 0, count_multiple_8_text);
  INFERIUM_KERNEL_REQUIRE(row_shape_fits(shape_of(scales), shape_of(weights)), row_scales_shape_text);
  // Together with the check before it, this gives scales and zero points one value for each row,
  // so the row number indexes both.
  INFERIUM_KERNEL_REQUIRE(row_shape_fits(shape_of(zero_points), shape_of(weights)),
                          row_zero_points_shape_text);
  const core::element_type scale_type = type_of(scales);
  INFERIUM_KERNEL_REQUIRE(is_scale_type(scale_type), scale_type_text);
  INFERIUM_KERNEL_REQUIRE(type_of(zero_points) == core::element_type_u8, zero_point_type_text);
  const std::uint64_t rows = count_of(scales);
  const std::uint64_t length = checked_row_length(rows, n);
  require_avx2();
  const auto* w = data_of<const std::uint8_t>(weights, core::element_type_u8);
  // Zero points take a whole byte each here, so no half-byte selection is needed, while the scales
  // may still be of either float type.
  const auto* z = data_of<const std::uint8_t>(zero_points, core::element_type_u8);
  const void* s = core::tensor_handle_data(scales, scale_type);
  auto* out = data_of<std::uint16_t>(output, core::element_type_f16);
  const bool half = scale_type == core::element_type_f16;
  const bool stream = streams_f16_output(n);
  // Chunks may start inside a row, as in tensor_decompress_i8_row_scale, so the full zero-point
  // and scale arrays are passed along with the row length.
  run_element_chunks(
      n, options,
      [&](std::uint64_t first, std::uint64_t count) {
        avx2::scale_u8_rows_to_f16(w, out, first, count, length, z, s, half, stream);
      },
      stream);
}

}  // namespace inferium::host
