// The library's kernel table: every kernel factory of the library, in the order it is added to the
// look-up of make_kernel. Each call adds one file's kernels, in the order the file lists them. No
// two entries of one kind (plain or fused) share a type and version, so the order decides no
// look-up today; it is kept fixed so that a later entry for a type already listed would replace the
// earlier one predictably (kernel_table_test holds the list).

#include "inferium/compute/kernel.hpp"
#include "inferium/compute/kernels/kernel_lists.hpp"

namespace inferium::compute {

namespace {

kernel_table make_library_kernel_table() {
  kernel_table table;
  matrix::add_matrix_function_kernels(table);   // inverse, scaled dot-product attention
  conv::add_offset_convolution_kernels(table);  // deformable convolutions
  pool::add_adaptive_pool_kernels(table);
  data::add_broadcast_kernels(table);  // broadcast to a shape
  data::add_copy_kernels(table);       // reshape, squeeze, unsqueeze, split
  data::add_depth_to_space_kernels(table);
  data::add_gather_kernels(table);
  data::add_host_evaluated_kernels(table);  // concat, scatter update, channel shuffle, pad, range
  data::add_identity_kernels(table);
  data::add_patch_kernels(table);      // image patches, col2im
  data::add_rearrange_kernels(table);  // roll, reverse sequence, slice scatter, scatter by tuples
  data::add_reorg_yolo_kernels(table);
  data::add_search_kernels(table);        // sorted search, bucketize, cumulative sum
  data::add_selection_kernels(table);     // topk, the non-zero coordinates
  data::add_strided_copy_kernels(table);  // transpose, slice, strided slice
  data::add_tile_kernels(table);
  data::add_unique_kernels(table);
  detect::add_anchor_box_kernels(table);       // prior boxes
  detect::add_box_selection_kernels(table);    // multi-class and decaying selections
  detect::add_box_suppression_kernels(table);  // non-maximum suppression, every version
  detect::add_detection_output_kernels(table);
  detect::add_detectron_kernels(table);
  detect::add_proposal_generation_kernels(table);
  detect::add_proposal_kernels(table);
  detect::add_region_pooling_kernels(table);   // region pooling and alignment
  conv::add_convolution_kernels(table);        // convolutions, grouped and transposed, plain and fused
  elementwise::add_activation_kernels(table);  // relu, sigmoid, tanh, swish, ramps, elu, gelu, clamp
  matrix::add_matmul_kernels(table);           // einsum, matrix product, plain and fused
  pool::add_pool_kernels(table);               // max and average pooling
  reduce::add_reduce_kernels(table);           // the reductions
  resize::add_linear_resize_kernels(table);    // the third resize version
  norm::add_softmax_kernels(table);
  elementwise::add_arithmetic_kernels(table);
  elementwise::add_bitwise_kernels(table);
  elementwise::add_comparison_kernels(table);
  elementwise::add_conversion_kernels(table);     // convert-like, promote types
  elementwise::add_real_function_kernels(table);  // exp, hard sigmoid, the finite tests
  elementwise::add_selection_kernels(table);      // select
  elementwise::add_selu_kernels(table);
  // Batch normalisation (plain and fused), group normalisation, mvn, l2, lrn, log-softmax.
  norm::add_normalization_kernels(table);
  norm::add_region_yolo_kernels(table);
  resize::add_resize_kernels(table);  // the first two resize versions
  resize::add_grid_sample_kernels(table);
  norm::add_yuv_conversion_kernels(table);
  seq::add_body_kernels(table);  // loop, sliced iteration, if
  seq::add_ctc_kernels(table);
  seq::add_random_kernels(table);     // multinomial
  seq::add_recurrent_kernels(table);  // recurrent cells and sequences
  seq::add_spectral_kernels(table);   // frame spectrum, the Fourier transforms
  seq::add_state_kernels(table);      // read value
  seq::add_string_kernels(table);
  return table;
}

}  // namespace

const kernel_table& library_kernel_table() {
  static const kernel_table table = make_library_kernel_table();
  return table;
}

}  // namespace inferium::compute
