/*
 * Holds the library's kernel table to a written-out list and checks how registrations made at run
 * time act over it. The first test walks table and list side by side, then makes sure that no
 * kind, type and version repeat together. The second goes through the look-up itself: it registers
 * a marker kernel for relu, sees make_kernel choose it, then registers the table's own factory
 * again. Registrations are state shared beyond the test that makes them, so that last step has to
 * stay last.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "inferium/compute/kernel.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/ops/activation/rectify_op.hpp"

namespace inferium::compute {
namespace {

// One expected row of the table. Type and version alone do not identify a row: convolution of
// opset1 is listed twice, once plain and once fused, so the kind belongs to the key.
struct listed_kernel {
  // True where the entry carries a fused_factory, false where it carries a factory; the entry has
  // no flag of its own that the test reads, only the two pointers.
  bool fused;
  const char* type_name;
  // One type may stand under several versions, and not always side by side or in rising order:
  // resize of opset11 comes well before resize of opset1 and opset4.
  const char* version;
};

// The library's kernels in the order the look-up took them when each kernel file registered its
// own as the library loaded (taken once from that build): the files in the order the build listed
// them, each file's kernels in its own order.
const std::vector<listed_kernel> expected_kernels = {
    {false, "inverse", "opset14"},
    {false, "scaled_dot_product_attention", "opset13"},
    {false, "deformable_convolution", "opset1"},
    {false, "deformable_convolution", "opset8"},
    {false, "adaptive_avg_pool", "opset8"},
    {false, "adaptive_max_pool", "opset8"},
    {false, "broadcast", "opset1"},
    {false, "broadcast", "opset3"},
    {false, "reshape", "opset1"},
    {false, "squeeze", "opset1"},
    {false, "squeeze", "opset15"},
    {false, "unsqueeze", "opset1"},
    {false, "split", "opset1"},
    {false, "variadic_split", "opset1"},
    {false, "depth_to_space", "opset1"},
    {false, "space_to_depth", "opset1"},
    {false, "gather", "opset1"},
    {false, "gather", "opset7"},
    {false, "gather", "opset8"},
    {false, "gather_elements", "opset6"},
    {false, "gather_nd", "opset5"},
    {false, "gather_nd", "opset8"},
    {false, "concat", "opset1"},
    {false, "scatter_update", "opset3"},
    {false, "shuffle_channels", "opset1"},
    {false, "pad", "opset1"},
    {false, "pad", "opset12"},
    {false, "range", "opset4"},
    {false, "identity", "opset16"},
    {false, "extract_image_patches", "opset3"},
    {false, "col2im", "opset15"},
    {false, "roll", "opset7"},
    {false, "reverse_sequence", "opset1"},
    {false, "slice_scatter", "opset15"},
    {false, "scatter_nd_update", "opset4"},
    {false, "scatter_nd_update", "opset15"},
    {false, "scatter_elements_update", "opset3"},
    {false, "scatter_elements_update", "opset12"},
    {false, "reorg_yolo", "opset2"},
    {false, "search_sorted", "opset15"},
    {false, "bucketize", "opset3"},
    {false, "cum_sum", "opset3"},
    {false, "topk", "opset1"},
    {false, "topk", "opset3"},
    {false, "topk", "opset11"},
    {false, "non_zero", "opset3"},
    {false, "transpose", "opset1"},
    {false, "slice", "opset8"},
    {false, "strided_slice", "opset1"},
    {false, "tile", "opset1"},
    {false, "unique", "opset10"},
    {false, "prior_box", "opset1"},
    {false, "prior_box", "opset8"},
    {false, "prior_box_clustered", "opset1"},
    {false, "multiclass_nms", "opset8"},
    {false, "multiclass_nms", "opset9"},
    {false, "matrix_nms", "opset8"},
    {false, "non_max_suppression", "opset1"},
    {false, "non_max_suppression", "opset3"},
    {false, "non_max_suppression", "opset4"},
    {false, "non_max_suppression", "opset5"},
    {false, "non_max_suppression", "opset9"},
    {false, "detection_output", "opset1"},
    {false, "detection_output", "opset8"},
    {false, "detectron_detection_output", "opset6"},
    {false, "detectron_roi_feature_extractor", "opset6"},
    {false, "detectron_prior_grid_generator", "opset6"},
    {false, "detectron_topk_rois", "opset6"},
    {false, "detectron_generate_proposals", "opset6"},
    {false, "generate_proposals", "opset9"},
    {false, "proposal", "opset1"},
    {false, "proposal", "opset4"},
    {false, "deformable_psroi_pooling", "opset1"},
    {false, "roi_align", "opset9"},
    {false, "roi_align_rotated", "opset15"},
    {false, "roi_pooling", "opset2"},
    {false, "psroi_pooling", "opset1"},
    {false, "convolution", "opset1"},
    {false, "group_convolution", "opset1"},
    {true, "convolution", "opset1"},
    {true, "group_convolution", "opset1"},
    {false, "transposed_convolution", "opset1"},
    {false, "group_transposed_convolution", "opset1"},
    {false, "relu", "opset1"},
    {false, "sigmoid", "opset1"},
    {false, "tanh", "opset1"},
    {false, "swish", "opset4"},
    {false, "hsigmoid", "opset5"},
    {false, "hswish", "opset4"},
    {false, "elu", "opset1"},
    {false, "gelu", "opset2"},
    {false, "gelu", "opset7"},
    {false, "clamp", "opset1"},
    {false, "softplus", "opset4"},
    {false, "mish", "opset4"},
    {false, "einsum", "opset7"},
    {false, "matmul", "opset1"},
    {true, "matmul", "opset1"},
    {false, "max_pool", "opset1"},
    {false, "avg_pool", "opset1"},
    {false, "avg_pool", "opset14"},
    {false, "reduce_sum", "opset1"},
    {false, "reduce_mean", "opset1"},
    {false, "reduce_max", "opset1"},
    {false, "reduce_min", "opset1"},
    {false, "reduce_prod", "opset1"},
    {false, "reduce_l1", "opset4"},
    {false, "reduce_l2", "opset4"},
    {false, "resize", "opset11"},
    {false, "softmax", "opset1"},
    {false, "softmax", "opset8"},
    {false, "add", "opset1"},
    {false, "subtract", "opset1"},
    {false, "multiply", "opset1"},
    {false, "divide", "opset1"},
    {false, "maximum", "opset1"},
    {false, "minimum", "opset1"},
    {false, "squared_difference", "opset1"},
    {false, "mod", "opset1"},
    {false, "power", "opset1"},
    {false, "prelu", "opset1"},
    {false, "floor_mod", "opset1"},
    {false, "bitwise_and", "opset13"},
    {false, "bitwise_or", "opset13"},
    {false, "bitwise_xor", "opset13"},
    {false, "bitwise_not", "opset13"},
    {false, "bitwise_left_shift", "opset15"},
    {false, "bitwise_right_shift", "opset15"},
    {false, "equal", "opset1"},
    {false, "not_equal", "opset1"},
    {false, "less", "opset1"},
    {false, "less_equal", "opset1"},
    {false, "greater", "opset1"},
    {false, "greater_equal", "opset1"},
    {false, "logical_and", "opset1"},
    {false, "logical_or", "opset1"},
    {false, "logical_xor", "opset2"},
    {false, "logical_xor_second", "opset1"},
    {false, "convert", "opset1"},
    {false, "convert_like", "opset1"},
    {false, "convert_promote_types", "opset14"},
    {false, "exp", "opset1"},
    {false, "hard_sigmoid", "opset1"},
    {false, "is_finite", "opset10"},
    {false, "is_nan", "opset10"},
    {false, "is_inf", "opset10"},
    {false, "log", "opset1"},
    {false, "erf", "opset1"},
    {false, "sqrt", "opset1"},
    {false, "abs", "opset1"},
    {false, "negative", "opset1"},
    {false, "sign", "opset1"},
    {false, "floor", "opset1"},
    {false, "ceiling", "opset1"},
    {false, "sin", "opset1"},
    {false, "cos", "opset1"},
    {false, "logical_not", "opset1"},
    {false, "acos", "opset1"},
    {false, "asin", "opset1"},
    {false, "atan", "opset1"},
    {false, "cosh", "opset1"},
    {false, "sinh", "opset1"},
    {false, "tan", "opset1"},
    {false, "acosh", "opset4"},
    {false, "asinh", "opset4"},
    {false, "atanh", "opset4"},
    {false, "round", "opset5"},
    {false, "softsign", "opset9"},
    {false, "select", "opset1"},
    {false, "three_input_real", "opset1"},
    {false, "batch_norm_inference", "opset1"},
    {false, "batch_norm_inference", "opset5"},
    {true, "batch_norm_inference", "opset1"},
    {true, "batch_norm_inference", "opset5"},
    {false, "group_normalization", "opset12"},
    {false, "mvn", "opset2"},
    {false, "mvn", "opset6"},
    {false, "normalize_l2", "opset1"},
    {false, "lrn", "opset1"},
    {false, "log_softmax", "opset5"},
    {false, "region_yolo", "opset1"},
    {false, "resize", "opset1"},
    {false, "resize", "opset4"},
    {false, "grid_sample", "opset9"},
    {false, "nv12_to_bgr", "opset8"},
    {false, "nv12_to_rgb", "opset8"},
    {false, "i420_to_bgr", "opset8"},
    {false, "i420_to_rgb", "opset8"},
    {false, "loop", "opset5"},
    {false, "sliced_iteration", "opset1"},
    {false, "if", "opset8"},
    {false, "ctc_greedy_decoder", "opset1"},
    {false, "ctc_greedy_decoder_seq_len", "opset6"},
    {false, "ctc_loss", "opset4"},
    {false, "multinomial", "opset13"},
    {false, "rnn_cell", "opset1"},
    {false, "gru_cell", "opset3"},
    {false, "lstm_cell", "opset1"},
    {false, "lstm_cell", "opset4"},
    {false, "rnn_sequence", "opset5"},
    {false, "gru_sequence", "opset5"},
    {false, "lstm_sequence", "opset5"},
    {false, "frame_spectrum", "opset15"},
    {false, "dft", "opset7"},
    {false, "idft", "opset7"},
    {false, "rdft", "opset9"},
    {false, "irdft", "opset9"},
    {false, "read_value", "opset3"},
    {false, "string_to_byte_ranges", "opset15"},
    {false, "string_from_byte_ranges", "opset15"},
};

// Rows are compared by position, so a kernel put in the middle of the table shifts all rows after
// it and each shifted row is reported. A new kernel needs its row at the same place in
// expected_kernels, not just somewhere in it.
TEST(KernelTable, ListsTheLibraryKernelsInTheirFixedOrder) {
  const std::vector<kernel_table::entry>& entries = library_kernel_table().entries();
  // An expectation rather than an assertion: with differing lengths the loop still runs, and the
  // first row it reports shows where the two lists part.
  EXPECT_EQ(entries.size(), expected_kernels.size());
  // The shorter length bounds the index, so neither vector is read past its end. Rows left over in
  // the longer one are reported by the size check alone.
  for (std::size_t i = 0; i < std::min(entries.size(), expected_kernels.size()); ++i) {
    const kernel_table::entry& e = entries[i];
    const listed_kernel& want = expected_kernels[i];
    EXPECT_EQ(e.type_name, want.type_name) << "entry " << i;
    EXPECT_EQ(e.version, want.version) << "entry " << i << " (" << want.type_name << ")";
    // The kind is read off the pointer that is set: a plain row wants fused_factory null, a fused
    // row wants it non-null.
    EXPECT_EQ(e.fused_factory != nullptr, want.fused) << "entry " << i << " (" << want.type_name << ")";
    // One factory an entry, of its kind.
    EXPECT_NE(e.factory != nullptr, e.fused_factory != nullptr) << "entry " << i;
  }
  // No two entries of one kind share a type and version: the order decides no look-up.
  std::set<std::tuple<bool, std::string, std::string>> seen;
  // Goes over the whole table and not just the part matched against the list, so a repeat among
  // surplus rows is found too.
  for (const kernel_table::entry& e : entries) {
    // The second member of what insert returns is false when an equal tuple is already in the set.
    // Matmul of opset1 goes in as (false, matmul, opset1) and as (true, matmul, opset1), which
    // differ; another plain one would fail here.
    EXPECT_TRUE(seen.insert({e.fused_factory != nullptr, e.type_name, e.version}).second)
        << e.type_name << " " << e.version;
  }
}

// A kernel told apart by its dynamic type alone. Being in the unnamed namespace, the type cannot
// be that of a library kernel, so finding it proves that the factory registered below was used.
class marker_kernel final : public kernel {
 public:
  // The tests make this kernel but do not run it; a run would leave the outputs as they were.
  void run(tensor_list&, const tensor_list&, const kernel_context&) const override {}
};

// The pointer form of dynamic_cast yields null for another type instead of throwing. An empty
// pointer gives false as well, so false alone does not say that a kernel was made.
bool is_marker(const kernel_ptr& k) { return dynamic_cast<const marker_kernel*>(k.get()) != nullptr; }

// The order of steps matters. The listed factory is fetched before anything is registered, since
// the end of the test needs it, and both assertions stand before the first registration: leaving
// early there leaves nothing to undo, while a failed expectation later still lets the restoring
// call run.
TEST(KernelTable, ALaterRegistrationReplacesTheTablesKernelAndTheTableStays) {
  // Only there to give the relu node an input; no data is run through it.
  auto x = graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_text("[4]"));
  auto relu = ops::make_rectify_op(x->output_port(0));
  kernel_factory listed = nullptr;
  for (const kernel_table::entry& e : library_kernel_table().entries()) {
    // The test for a non-null factory keeps to the plain kind, so a fused row of the same name
    // could not put a null into listed.
    if (e.type_name == "relu" && e.version == "opset1" && e.factory != nullptr) listed = e.factory;
  }
  ASSERT_NE(listed, nullptr);
  ASSERT_TRUE(has_registered_kernel(*relu));
  // The starting point: without it, the marker found further down could not be put down to the
  // registration.
  EXPECT_FALSE(is_marker(make_kernel(*relu)));

  register_kernel("relu", "opset1",
                  [](const graph::node_base&) -> kernel_ptr { return std::make_unique<marker_kernel>(); });
  // The node was made before the registration and still gets the marker, so the choice falls when
  // make_kernel is called, not when the node is built.
  EXPECT_TRUE(is_marker(make_kernel(*relu)));
  // The registration neither adds a row to the table nor takes one away.
  EXPECT_EQ(library_kernel_table().entries().size(), expected_kernels.size());

  // Restoring is itself a registration under the same type and version. Without it, later tests in
  // this process would get a relu that computes nothing.
  register_kernel("relu", "opset1", listed);
  // Shows that a registration also gives way to a later one, not just the table's row to a
  // registration.
  EXPECT_FALSE(is_marker(make_kernel(*relu)));
}

}  // namespace
}  // namespace inferium::compute
