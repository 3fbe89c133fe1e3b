// The graph executor's compile hands the model it read to the preparation of the blob it made: the
// prepared program must read the blob's weights, not the compile's input (gone by then), and a
// preparation of any other blob must read that blob's own model.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/host/files/mapped_file.hpp"
#include "inferium/host/readers/shared_weights_block.hpp"
#include "inferium/level_zero/compiler_inputs.hpp"
#include "inferium/level_zero/file_backed_memory.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
#include "inferium/ops/arithmetic/elementwise_maximum_op.hpp"
#include "inferium/ops/arithmetic/elementwise_minimum_op.hpp"
#include "platform/level_zero/graph_executor_entries.hpp"
#include "tests/support/temp_directory.hpp"

namespace inferium::level_zero {
namespace {

const platform::graph_executor_entries& executor_library() {
  static const platform::graph_executor_entries e = platform::load_graph_executor(INFERIUM_GRAPH_EXECUTOR);
  return e;
}

// c[i] = (i % 251) / 4 + shift: exact in float, each shift giving a model of its own.
std::vector<float> shift_values(std::size_t n, float shift) {
  std::vector<float> c(n);
  for (std::size_t i = 0; i < n; ++i) c[i] = static_cast<float>(i % 251) * 0.25f + shift;
  return c;
}

enum class combine { add, maximum, minimum };

float combined(combine how, float x, float c) {
  return how == combine::add ? x + c : how == combine::maximum ? std::max(x, c) : std::min(x, c);
}

// x [1,n] and c combined by an addition, or by a maximum or a minimum (whose descriptions have the
// same length, so that their blobs have the same size).
std::shared_ptr<graph::model> shifted_model(std::size_t n, float shift, combine how = combine::add) {
  auto x = graph::make_graph_input_node(core::element_type_f32,
                                        core::partial_shape_from_lengths({1, static_cast<std::int64_t>(n)}));
  x->set_given_name("x");
  auto c = std::make_shared<graph::constant_node>(core::element_type_f32, core::static_shape{1, n},
                                                  shift_values(n, shift));
  graph::node_ptr sum;
  if (how == combine::add) sum = ops::make_element_wise_add_op(x->output_port(0), c->output_port(0));
  if (how == combine::maximum) sum = ops::make_elementwise_maximum_op(x->output_port(0), c->output_port(0));
  if (how == combine::minimum) sum = ops::make_elementwise_minimum_op(x->output_port(0), c->output_port(0));
  sum->set_given_name("sum");
  return graph::model::construct_results_parameters({graph::make_result_node(sum->output_port(0))}, {x},
                                                    "shifted");
}

struct compiled_blob {
  uint8_t* bytes = nullptr;
  size_t size = 0;
};

// Compiles the model, then scribbles over the serialized input where it can be written and lets it
// go, as the compile's caller does once the graph is made.
compiled_blob compile_and_drop_input(const std::shared_ptr<graph::model>& m) {
  serialized_model input = serialize_model_blob(m, make_version(5, 9), 11);
  compiled_blob blob;
  char* log = nullptr;
  const int failed =
      executor_library().compile(input.buffer.get(), input.size, &blob.bytes, &blob.size, &log);
  EXPECT_EQ(failed, 0) << (log != nullptr ? log : "");
  if (log != nullptr) executor_library().release(log);
  // A serialized model of large weights lies in a read-only map of a file, unmapped here.
  if (input.size < serialized_file_threshold) std::memset(input.buffer.get(), 0xff, input.size);
  input.buffer.reset();
  return blob;
}

int released_keepers = 0;
void release_keeper(void* keeper) {
  delete static_cast<int*>(keeper);
  ++released_keepers;
}

// Prepares the blob (keeping it through a keeper, or without one), runs it on x[i] = i % 1000 and
// compares with x and c of the given shift combined.
void expect_runs_as(const compiled_blob& blob, std::size_t n, float shift, bool kept,
                    combine how = combine::add) {
  const platform::graph_executor_entries& e = executor_library();
  void* program = nullptr;
  char* log = nullptr;
  const int before = released_keepers;
  const int failed =
      kept ? e.prepare_kept(blob.bytes, blob.size, "", new int(0), &release_keeper, &program, &log)
           : e.prepare(blob.bytes, blob.size, "", &program, &log);
  ASSERT_EQ(failed, 0) << (log != nullptr ? log : "");
  std::vector<float> x(n);
  for (std::size_t i = 0; i < n; ++i) x[i] = static_cast<float>(i % 1000);
  std::vector<float> out(n, -1.0f);
  const void* arguments[] = {x.data(), out.data()};
  ASSERT_EQ(e.run(program, arguments, 2, &log), 0) << (log != nullptr ? log : "");
  const std::vector<float> c = shift_values(n, shift);
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < n; ++i) wrong += out[i] != combined(how, x[i], c[i]) ? 1 : 0;
  EXPECT_EQ(wrong, 0u) << "of " << n << " outputs, shift " << shift;
  e.release_program(program);
  EXPECT_EQ(released_keepers, before + (kept ? 1 : 0));
}

TEST(GraphExecutorHandover, PreparedBlobsReadTheirOwnWeightsOnceTheCompilesInputIsGone) {
  ASSERT_NE(executor_library().compile, nullptr) << executor_library().error;
  // Weights in the blob's own memory, and weights in a map of a file of the blob's.
  for (const std::size_t n : {std::size_t{16}, std::size_t{512} << 10}) {
    SCOPED_TRACE("n = " + std::to_string(n));
    // The last compile's blob, prepared at once: the model handed over.
    const compiled_blob first = compile_and_drop_input(shifted_model(n, 1.0f));
    expect_runs_as(first, n, 1.0f, true);
    // Two compiles, then their blobs prepared in turn: the first reads its own model, the second
    // takes the one handed over; prepared again, without a keeper, each reads its own.
    const compiled_blob second = compile_and_drop_input(shifted_model(n, 2.0f));
    const compiled_blob third = compile_and_drop_input(shifted_model(n, 3.0f));
    expect_runs_as(second, n, 2.0f, true);
    expect_runs_as(third, n, 3.0f, true);
    expect_runs_as(third, n, 3.0f, false);
    expect_runs_as(third, n, 3.0f, true);
    for (const compiled_blob& blob : {first, second, third}) executor_library().release(blob.bytes);
  }
}

// A blob freed before it is prepared takes its handed-over model with it: another model's blob of
// the same size, copied to where the freed one lay, runs its own model. Weights of a file blob, so
// that the freed blob is a map whose place a new map can take.
TEST(GraphExecutorHandover, AFreedBlobForgetsItsModel) {
  ASSERT_NE(executor_library().compile, nullptr) << executor_library().error;
  const std::size_t n = std::size_t{512} << 10;
  const compiled_blob other = compile_and_drop_input(shifted_model(n, 5.0f, combine::minimum));
  const std::vector<uint8_t> other_bytes(other.bytes, other.bytes + other.size);
  executor_library().release(other.bytes);
  const compiled_blob freed = compile_and_drop_input(shifted_model(n, 5.0f, combine::maximum));
  ASSERT_EQ(freed.size, other_bytes.size());
  executor_library().release(freed.bytes);
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t mapped = (other_bytes.size() + page - 1) / page * page;
  void* place = mmap(freed.bytes, mapped, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  if (place == MAP_FAILED) GTEST_SKIP() << "the freed blob's place is taken";
  if (place != freed.bytes) {
    munmap(place, mapped);
    GTEST_SKIP() << "no map at the freed blob's place";
  }
  std::memcpy(place, other_bytes.data(), other_bytes.size());
  expect_runs_as({static_cast<uint8_t*>(place), other_bytes.size()}, n, 5.0f, true, combine::minimum);
  munmap(place, mapped);
}

uint64_t read_le(const uint8_t* p, int width) {
  uint64_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// x [1,n] plus c, whose n floats lie at `offset` of a mapped weights file, shown there in place
// as the model reader shows them.
std::shared_ptr<graph::model> file_shifted_model(const std::shared_ptr<host::mapped_file>& file,
                                                 uint64_t offset, std::size_t n) {
  auto x = graph::make_graph_input_node(core::element_type_f32,
                                        core::partial_shape_from_lengths({1, static_cast<std::int64_t>(n)}));
  x->set_given_name("x");
  auto c = std::make_shared<graph::constant_node>(core::element_type_f32, core::static_shape{1, n});
  c->buffer_for_visit() =
      std::make_shared<host::shared_weights_block>(file->data() + offset, n * sizeof(float), file, true);
  auto sum = ops::make_element_wise_add_op(x->output_port(0), c->output_port(0));
  sum->set_given_name("sum");
  return graph::model::construct_results_parameters({graph::make_result_node(sum->output_port(0))}, {x},
                                                    "shifted");
}

// Weights that lie in a model's weights file at the place in a page they take among the serialized
// weights are shown from that file's pages instead of being copied; elsewhere in a page they are
// copied. Either way the serialized model holds the weights' bytes, and the compiled blob keeps
// them once the serialized model, the model and its mapped file are gone and the file is removed.
TEST(GraphExecutorHandover, WeightsOfAModelsFileStayInTheBlobOnceTheFileIsGone) {
  ASSERT_NE(executor_library().compile, nullptr) << executor_library().error;
  const uint64_t page = file_map_page_size();
  const std::size_t n = std::size_t{768} << 10;
  struct weights_case {
    uint64_t offset;
    bool shown;
  };
  for (const weights_case& k :
       {weights_case{0, true}, weights_case{3 * page, true}, weights_case{100, false}}) {
    SCOPED_TRACE("weights at " + std::to_string(k.offset));
    inferium::testing::temp_directory folder;
    const std::string path = folder / "model.bin";
    const float shift = 1.0f + static_cast<float>(k.offset % 7);
    const std::vector<float> c = shift_values(n, shift);
    {
      std::ofstream out(path, std::ios::binary);
      const std::vector<char> around(k.offset + 64, 'z');
      out.write(around.data(), static_cast<std::streamsize>(k.offset));
      out.write(reinterpret_cast<const char*>(c.data()), static_cast<std::streamsize>(n * sizeof(float)));
      out.write(around.data(), 64);
    }
    struct stat file_info {};
    ASSERT_EQ(::stat(path.c_str(), &file_info), 0);
    auto file = host::map_file_read_only_narrow(path);
    auto m = file_shifted_model(file, k.offset, n);
    serialized_model input = serialize_model_blob(m, make_version(5, 9), 11);
    const uint8_t* p = input.buffer.get();
    const uint64_t d = read_le(p + 8, 8);
    ASSERT_EQ(read_le(p + 16 + d, 8), n * sizeof(float));
    EXPECT_EQ(std::memcmp(p + 24 + d, c.data(), n * sizeof(float)), 0);
    std::vector<file_piece> pieces;
    if (file_pieces_of_mapped_range(p + 24 + d, n * sizeof(float), pieces)) {
      bool from_weights_file = false;
      for (const file_piece& piece : pieces) {
        struct stat piece_info {};
        ASSERT_EQ(::fstat(piece.fd, &piece_info), 0);
        from_weights_file = from_weights_file || piece_info.st_ino == file_info.st_ino;
      }
      EXPECT_EQ(from_weights_file, k.shown);
    }
    compiled_blob blob;
    char* log = nullptr;
    ASSERT_EQ(executor_library().compile(p, input.size, &blob.bytes, &blob.size, &log), 0)
        << (log != nullptr ? log : "");
    input.buffer.reset();
    m.reset();
    file.reset();
    ASSERT_TRUE(std::filesystem::remove(path));
    expect_runs_as(blob, n, shift, true);
    expect_runs_as(blob, n, shift, false);
    executor_library().release(blob.bytes);
  }
}

}  // namespace
}  // namespace inferium::level_zero
