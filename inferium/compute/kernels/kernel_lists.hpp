#pragma once
// The functions that add each file's kernels to the library's kernel table (kernel_table.cpp calls
// them in its fixed order), by family: one namespace a folder.

#include "inferium/compute/kernel.hpp"

namespace inferium::compute::conv {
void add_convolution_kernels(kernel_table& table);         // conv/conv_kernels.cpp
void add_offset_convolution_kernels(kernel_table& table);  // conv/offset_convolution_kernels.cpp
}  // namespace inferium::compute::conv

namespace inferium::compute::data {
void add_broadcast_kernels(kernel_table& table);       // data/broadcast.cpp
void add_copy_kernels(kernel_table& table);            // data/copy_kernels.cpp
void add_depth_to_space_kernels(kernel_table& table);  // data/depth_to_space.cpp
void add_gather_kernels(kernel_table& table);          // data/gather.cpp
void add_host_evaluated_kernels(kernel_table& table);  // data/host_evaluated.cpp
void add_identity_kernels(kernel_table& table);        // data/identity.cpp
void add_patch_kernels(kernel_table& table);           // data/patches.cpp
void add_rearrange_kernels(kernel_table& table);       // data/rearrange.cpp
void add_reorg_yolo_kernels(kernel_table& table);      // data/reorg_yolo.cpp
void add_search_kernels(kernel_table& table);          // data/search.cpp
void add_selection_kernels(kernel_table& table);       // data/selection.cpp
void add_strided_copy_kernels(kernel_table& table);    // data/strided_copy.cpp
void add_tile_kernels(kernel_table& table);            // data/tile.cpp
void add_unique_kernels(kernel_table& table);          // data/unique.cpp
}  // namespace inferium::compute::data

namespace inferium::compute::detect {
void add_anchor_box_kernels(kernel_table& table);           // detect/anchor_box_kernels.cpp
void add_box_selection_kernels(kernel_table& table);        // detect/box_selection_kernels.cpp
void add_box_suppression_kernels(kernel_table& table);      // detect/box_suppression_kernels.cpp
void add_detection_output_kernels(kernel_table& table);     // detect/detection_output_kernels.cpp
void add_detectron_kernels(kernel_table& table);            // detect/detectron_kernels.cpp
void add_proposal_generation_kernels(kernel_table& table);  // detect/proposal_generation_kernels.cpp
void add_proposal_kernels(kernel_table& table);             // detect/proposal_kernels.cpp
void add_region_pooling_kernels(kernel_table& table);       // detect/region_pooling_kernels.cpp
}  // namespace inferium::compute::detect

namespace inferium::compute::elementwise {
void add_activation_kernels(kernel_table& table);     // elementwise/activation_kernels.cpp
void add_arithmetic_kernels(kernel_table& table);     // elementwise/arithmetic_kernels.cpp
void add_bitwise_kernels(kernel_table& table);        // elementwise/bitwise_kernels.cpp
void add_comparison_kernels(kernel_table& table);     // elementwise/comparison_kernels.cpp
void add_conversion_kernels(kernel_table& table);     // elementwise/conversion_kernels.cpp
void add_real_function_kernels(kernel_table& table);  // elementwise/real_function_kernels.cpp
void add_selection_kernels(kernel_table& table);      // elementwise/selection_kernels.cpp
void add_selu_kernels(kernel_table& table);           // elementwise/selu_kernels.cpp
}  // namespace inferium::compute::elementwise

namespace inferium::compute::matrix {
void add_matmul_kernels(kernel_table& table);           // matrix/matmul_kernels.cpp
void add_matrix_function_kernels(kernel_table& table);  // matrix/matrix_function_kernels.cpp
}  // namespace inferium::compute::matrix

namespace inferium::compute::norm {
void add_normalization_kernels(kernel_table& table);   // norm/normalization_kernels.cpp
void add_region_yolo_kernels(kernel_table& table);     // norm/region_yolo_kernel.cpp
void add_softmax_kernels(kernel_table& table);         // norm/softmax_kernels.cpp
void add_yuv_conversion_kernels(kernel_table& table);  // norm/yuv_conversion_kernels.cpp
}  // namespace inferium::compute::norm

namespace inferium::compute::pool {
void add_adaptive_pool_kernels(kernel_table& table);  // pool/adaptive_pool_kernels.cpp
void add_pool_kernels(kernel_table& table);           // pool/pool_kernels.cpp
}  // namespace inferium::compute::pool

namespace inferium::compute::reduce {
void add_reduce_kernels(kernel_table& table);  // reduce/reduce_kernels.cpp
}  // namespace inferium::compute::reduce

namespace inferium::compute::resize {
void add_linear_resize_kernels(kernel_table& table);  // resize/linear_resize_kernel.cpp
void add_resize_kernels(kernel_table& table);         // resize/resize_kernels.cpp
void add_grid_sample_kernels(kernel_table& table);    // resize/grid_sample_kernel.cpp
}  // namespace inferium::compute::resize

namespace inferium::compute::seq {
void add_body_kernels(kernel_table& table);       // seq/body_kernels.cpp
void add_ctc_kernels(kernel_table& table);        // seq/ctc_kernels.cpp
void add_random_kernels(kernel_table& table);     // seq/random_kernels.cpp
void add_recurrent_kernels(kernel_table& table);  // seq/recurrent_kernels.cpp
void add_spectral_kernels(kernel_table& table);   // seq/spectral_kernels.cpp
void add_state_kernels(kernel_table& table);      // seq/state_kernels.cpp
void add_string_kernels(kernel_table& table);     // seq/string_kernels.cpp
}  // namespace inferium::compute::seq
