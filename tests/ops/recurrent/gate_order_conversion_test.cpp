/*
 * Checks that a gate order conversion moves the four equal blocks stacked along one axis into the
 * order of another format. A conversion is a split node feeding a concatenation, and
 * run_conversion starts from the concatenation, finds the split behind it and evaluates both on
 * the host. Small cases worked out by hand pin down the direction of the mapping, and bad codes
 * are shown to leave the graph untouched. The last test runs all 25 format pairs on three layouts,
 * collects one Python program along the way, and compares the results line by line, so results and
 * program must grow in the same order. It is skipped where numpy cannot be imported.
 */
#include "inferium/ops/recurrent/gate_order_conversion.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "inferium/graph/constant_node.hpp"
#include "inferium/ops/framework/node_utilities.hpp"
#include "inferium/ops/shape/equal_split_op.hpp"
#include "tests/support/element_wise_test_support.hpp"

namespace inferium::ops {
namespace {

using namespace inferium::testing;

// The gate letters of the five formats, by code: the reference re-orders by letter, not by the
// position table under test.
const char* const format_letters[] = {"fico", "icof", "ifco", "ifoc", "iofc"};

// Host evaluation of the conversion's split and concatenation on `data`.
std::vector<std::int32_t> run_conversion(const concatenation_op& concat, const core::tensor_handle& data,
                                         std::int64_t axis, core::static_shape* shape = nullptr) {
  // The split is reached through input 0; the loop below then checks that all four inputs come
  // from that same node.
  const graph::node_ptr split_node = concat.input_source_node(0);
  auto* split = dynamic_cast<equal_split_op*>(split_node.get());
  EXPECT_NE(split, nullptr);
  graph::tensor_list parts;
  for (int i = 0; i < 4; ++i) {
    // The parts start as rank-0 tensors, as no block shape is worked out here; evaluating the
    // split gives them their contents and shape.
    parts.push_back(core::tensor_handle_allocate(core::element_type_i32, {}, core::make_default_allocator()));
  }
  EXPECT_TRUE(
      split->evaluate_on_host(parts, {data, tensor_of<std::int64_t>(core::element_type_i64, {}, {axis})}));
  graph::tensor_list inputs;
  for (std::uint64_t k = 0; k < 4; ++k) {
    // The port index says which part lands at position k, and this is where the re-ordering lives.
    // For fico to icof the indices are 1, 2, 3, 0.
    const graph::const_output_port source = concat.input_source(k);
    EXPECT_EQ(source.node(), split_node.get());
    inputs.push_back(parts[source.index()]);
  }
  const core::tensor_handle out = evaluate(concat, core::element_type_i32, inputs);
  if (shape != nullptr) *shape = core::tensor_handle_shape(out);
  return values_of<std::int32_t>(out);
}

TEST(GateOrderConversionTest, PlacesEachGateWhereTheTargetFormatKeepsIt) {
  // Blocks of one row each along axis 0 of [4,2]: block b holds 10 b and 10 b + 1.
  std::vector<std::int32_t> data{0, 1, 10, 11, 20, 21, 30, 31};
  // The stacked tensor is a constant, as recurrent weights usually are.
  auto weights = std::make_shared<graph::constant_node>(core::element_type_i32, core::static_shape{4, 2},
                                                        static_cast<const void*>(data.data()));
  // The constant gives the graph its type and shape. The values that are evaluated are passed to
  // run_conversion separately, so both must describe the same [4,2] tensor.
  auto input = weights->output_port(0);
  // fico -> icof: the i, c, o and f blocks are parts 1, 2, 3 and 0.
  auto to_icof = convert_gate_order(input, gate_order_format::fico, gate_order_format::icof, 0);
  EXPECT_EQ(run_conversion(*to_icof, tensor_of(core::element_type_i32, {4, 2}, data), 0),
            (std::vector<std::int32_t>{10, 11, 20, 21, 30, 31, 0, 1}));
  // icof -> fico: part i goes to position {1, 2, 3, 0}[i].
  auto to_fico = convert_gate_order(input, gate_order_format::icof, gate_order_format::fico, 0);
  // In icof the f block is part 3, so 30 and 31 come first, followed by i, c and o from parts 0, 1
  // and 2.
  EXPECT_EQ(run_conversion(*to_fico, tensor_of(core::element_type_i32, {4, 2}, data), 0),
            (std::vector<std::int32_t>{30, 31, 0, 1, 10, 11, 20, 21}));
  for (std::int64_t i = 0; i < 4; ++i) {
    EXPECT_EQ(gate_order_target_position(gate_order_format::icof, gate_order_format::fico, i),
              (std::vector<std::int64_t>{1, 2, 3, 0})[static_cast<std::size_t>(i)]);
    // Converting a format to itself must leave each gate where it is.
    EXPECT_EQ(gate_order_target_position(gate_order_format::fico, gate_order_format::fico, i), i);
  }
  EXPECT_EQ(core::partial_shape_to_text(to_icof->output_partial_shape(0)), "[4,2]");
}

TEST(GateOrderConversionTest, UnknownCodesFailBeforeAnyNodeIsBuilt) {
  auto input = input_of(core::element_type_i32, core::partial_shape_from_text("[4,2]"));
  // The reader count is taken first, so that a split attached to the input before the codes were
  // checked would show up as a change.
  const std::uint64_t readers = input.target_inputs().size();
  EXPECT_THROW(convert_gate_order(input, static_cast<gate_order_format>(5), gate_order_format::fico, 0),
               core::check_failure_error);
  // Source and target codes are both checked; 5 and -1 lie just outside the valid range of 0 to 4.
  EXPECT_THROW(convert_gate_order(input, gate_order_format::fico, static_cast<gate_order_format>(-1), 0),
               core::check_failure_error);
  EXPECT_EQ(input.target_inputs().size(), readers);
  // Gate positions run from 0 to 3, so 4 is the first one refused, even when both formats are the
  // same.
  EXPECT_THROW(gate_order_target_position(gate_order_format::fico, gate_order_format::fico, 4),
               core::check_failure_error);
  // A gate axis whose length is not a multiple of four is refused by the split.
  EXPECT_THROW(convert_gate_order(input, gate_order_format::fico, gate_order_format::icof, 1),
               core::general_error);
}

// The exit status is 0 only if the interpreter starts and the import succeeds, so a missing Python
// and a missing numpy both lead to a skip.
bool numpy_available() { return std::system("/usr/bin/python3 -c 'import numpy' >/dev/null 2>&1") == 0; }

std::vector<std::string> run_python(const std::string& program) {
  // mkstemp overwrites the six X characters in place, so this must be a writable array; afterwards
  // it holds the real file name.
  char path[] = "/tmp/inferium_gate_order_XXXXXX";
  const int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  FILE* file = fdopen(fd, "w");
  std::fputs(program.c_str(), file);
  // Closing the stream flushes the program to disk, which must happen before the interpreter opens
  // it, and also closes the descriptor that fdopen took over.
  std::fclose(file);
  FILE* pipe = popen((std::string("/usr/bin/python3 ") + path).c_str(), "r");
  std::vector<std::string> lines;
  // fgets would return a longer line in pieces and upset the line count. The lines here hold at
  // most 24 three-digit values plus a short shape, far below this size.
  char buffer[1 << 14];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
    std::string line = buffer;
    if (!line.empty() && line.back() == '\n') line.pop_back();
    lines.push_back(line);
  }
  // pclose waits for the interpreter and returns its exit status, so a Python error fails the test
  // even if some lines were printed.
  EXPECT_EQ(pclose(pipe), 0);
  std::remove(path);
  return lines;
}

TEST(GateOrderConversionTest, EveryFormatPairMatchesNumpySplitAndConcatenate) {
  if (!numpy_available()) GTEST_SKIP() << "numpy is not available to /usr/bin/python3";
  struct layout {
    core::static_shape shape;
    std::int64_t axis;
  };
  // The gate axes have lengths 8, 12 and 4, giving blocks of 2, 3 and 1. Axis -2 of a rank 3 shape
  // is axis 1, which covers counting from the end.
  const layout layouts[] = {{{8, 3}, 0}, {{2, 12}, 1}, {{3, 4, 2}, -2}};
  std::ostringstream program;
  program << "import numpy as np\n";
  std::vector<std::vector<std::int32_t>> ours;
  std::vector<core::static_shape> our_shapes;
  for (const layout& l : layouts) {
    std::uint64_t count = 1;
    for (std::uint64_t n : l.shape) count *= n;
    std::vector<std::int32_t> data(count);
    // Distinct values, 100 to 123 for each 24-element layout, make a misplaced block visible;
    // np.arange in the program builds the same sequence.
    std::iota(data.begin(), data.end(), 100);
    auto input = input_of(core::element_type_i32, core::partial_shape_from_static_shape(l.shape));
    for (int from = 0; from < 5; ++from) {
      for (int to = 0; to < 5; ++to) {
        auto node = convert_gate_order(input, static_cast<gate_order_format>(from),
                                       static_cast<gate_order_format>(to), l.axis);
        core::static_shape shape;
        // The result is stored in the same pass that appends its program text, so entry k here
        // belongs to printed line k.
        ours.push_back(
            run_conversion(*node, tensor_of(core::element_type_i32, l.shape, data), l.axis, &shape));
        our_shapes.push_back(shape);
        program << "a = np.arange(100, " << 100 + count << ", dtype=np.int32).reshape(";
        // This leaves a trailing comma, as in reshape(8,3,), which Python accepts in a call.
        for (std::uint64_t n : l.shape) program << n << ",";
        // src.index(g) finds the part that holds a gate by its letter. Each case prints one line,
        // the shape and the values parted by a bar, so a wrong shape fails even when the values
        // agree.
        program << ")\np = np.split(a, 4, axis=" << l.axis << ")\nsrc = '" << format_letters[from] << "'\n"
                << "r = np.concatenate([p[src.index(g)] for g in '" << format_letters[to]
                << "'], axis=" << l.axis
                << ")\nprint(' '.join(str(x) for x in r.shape) + '|' + ' '.join(str(v) for v in "
                   "r.ravel().tolist()))\n";
      }
    }
  }
  const std::vector<std::string> lines = run_python(program.str());
  // Three layouts of 25 pairs should give 75 lines; a mismatch stops here, before lines[k] is
  // indexed.
  ASSERT_EQ(lines.size(), ours.size());
  for (std::size_t k = 0; k < ours.size(); ++k) {
    std::ostringstream text;
    for (std::size_t a = 0; a < our_shapes[k].size(); ++a) text << (a ? " " : "") << our_shapes[k][a];
    text << "|";
    for (std::size_t i = 0; i < ours[k].size(); ++i) text << (i ? " " : "") << ours[k][i];
    // The target format changes fastest. Case 32 is in the second layout: 32 % 25 = 7, so the
    // source is 7 / 5 = 1, icof, and the target is 32 % 5 = 2, ifco.
    EXPECT_EQ(text.str(), lines[k]) << "case " << k << " (from " << format_letters[(k % 25) / 5] << " to "
                                    << format_letters[k % 5] << ")";
  }
}

}  // namespace
}  // namespace inferium::ops
