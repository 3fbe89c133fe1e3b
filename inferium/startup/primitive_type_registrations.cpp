/*
 * Registers the 98 primitive types by name in the gfx registry, pairing the name at each position
 * with a handle generated for the same position. The names and the handle routines are two arrays
 * with one index, so that position is what ties a name, a handle and a registration result
 * together. register_primitive_types walks the positions once and stores the outcomes in a shared
 * flag array, which primitive_type_registration reads back. Handles can be asked for before the
 * registrations have run; the flags read false until then.
 */
#include "inferium/startup/primitive_type_registrations.hpp"

#include <string>
#include <utility>

namespace inferium::startup {

namespace {

// The order is part of the contract: input_layout must stay at 0 and data at 1, because their
// accessors use those positions, and an insertion before one_hot would change which type sits at
// position 24.
constexpr std::array<std::string_view, primitive_type_count> names = {
    "input_layout",
    "data",
    "activation",
    "adaptive_pool",
    "barrier",
    "reorder",
    "convolution_binary",
    "space_to_batch",
    "deconvolution_3d",
    "quantize",
    "eye",
    "mvn",
    "gemm",
    "pooling",
    "softmax",
    "lrn",
    "normalize",
    "gather_nd_v2",
    "transpose",
    "proposal",
    "region_yolo",
    "depth2space",
    "reduce_sum",
    "non_zero_indices",
    "one_hot",
    "scatter_update",
    "shape_of",
    "roi_align_rotate",
    "loop",
    "tile",
    "reverse",
    "random_uniform",
    "embedding",
    "convolution",
    "deconvolution",
    "gather",
    "crop",
    "arg_max_min",
    "eltwise",
    "select",
    "border",
    "cum_sum",
    "extract_images",
    "reshape",
    "strided_slice",
    "reduce",
    "gather_tree",
    "bucketize",
    "shuffle_chans",
    "experimental_topk_roi",
    "mutable_input",
    "mutable_output",
    "lstm_cell",
    "multiclass_nms",
    "convert_color_to_planar",
    "ctc_greedy_decode",
    "unique",
    "matrix_nms",
    "resample",
    "lstm_seq",
    "embed_bag",
    "range",
    "ctc_loss",
    "gru_layer",
    "gather_elements",
    "experimental_detectron_roi_feature_extracts",
    "experimental_detectron_detection_output_rois",
    "experimental_detectron_topk_rois",
    "experimental_detectron_generate_proposals_single_image",
    "experimental_detectron_anchor_generator",
    "dft",
    "roll",
    "split",
    "swiglu_fusion",
    "depth_to_space",
    "shuffle_channels",
    "prior_box",
    "reverse_seq",
    "rms",
    "assign_value",
    "read_variable",
    "group_normalization",
    "grid_sample",
    "generate_proposals_per_image",
    "dynamic_quant",
    "lstm_dynamic_weight",
    "lstm_dynamic_time_step_out",
    "scaled_dot_product",
    "slice_view",
    "rms_norm_fused",
    "fully_connected",
    "pad",
    "kv_cache",
    "concat",
    "rope",
    "dynamic_quantize",
    "paged_attention",
    "moe_expert_selection"};

// Each type's identity is the address of its own tag, so no two types share a handle.
struct primitive_type_tag {
  unsigned char unused = 0;
};

template <std::size_t I>
gfx::primitive_type_handle primitive_type_id_at() {
  static const primitive_type_tag tag;
  return &tag;
}

template <std::size_t... I>
constexpr std::array<gfx::primitive_type_handle (*)(), sizeof...(I)> make_id_routines(
    std::index_sequence<I...>) {
  // Expands to one function pointer per index in ascending order. This turns a position known only
  // at run time into a call of the matching template instance.
  return {&primitive_type_id_at<I>...};
}

constexpr auto id_routines = make_id_routines(std::make_index_sequence<primitive_type_count>());

std::array<bool, primitive_type_count>& registration_flags() {
  // Value-initialised to false, and built on first use so that it exists whenever a registration
  // writes to it.
  static std::array<bool, primitive_type_count> flags{};
  return flags;
}

// Takes an unchecked position, so callers must stay below primitive_type_count. The handle is the
// one primitive_type_id returns for that position, since both go through id_routines.
void register_one(std::size_t position) {
  const std::string name(names[position]);
  const gfx::primitive_type_handle handle = id_routines[position]();
  gfx::primitive_type_registry& registry = gfx::primitive_type_registry_instance();
  registration_flags()[position] = gfx::primitive_type_registry_add(registry, name, handle);
}

}  // namespace

const std::array<std::string_view, primitive_type_count>& primitive_type_names() { return names; }

gfx::primitive_type_handle primitive_type_id(std::size_t position) {
  // The bound is tested before the array is indexed: 97 gives the last type, 98 gives null.
  return position < primitive_type_count ? id_routines[position]() : nullptr;
}

gfx::primitive_type_handle input_layout_primitive_type_id() { return primitive_type_id(0); }
gfx::primitive_type_handle data_primitive_type_id() { return primitive_type_id(1); }

bool primitive_type_registration(std::size_t position) {
  // Does not start the registrations itself; a position past the end reads as false, the same as
  // an add that returned false.
  return position < primitive_type_count && registration_flags()[position];
}

const std::vector<primitive_list_entry>& primitive_entry_list() {
  static const std::vector<primitive_list_entry> list = {{1, 16}, {2, 32}, {4, 64}};
  return list;
}

std::mutex& primitive_first_mutex() {
  static std::mutex lock;
  return lock;
}

std::mutex& primitive_second_mutex() {
  static std::mutex lock;
  return lock;
}

const std::vector<primitive_code_flag>& primitive_code_flag_list() {
  static const std::vector<primitive_code_flag> list = {{22, true},  {22, false}, {24, false},
                                                        {28, false}, {29, false}, {48, false}};
  return list;
}

void register_primitive_types() {
  // The static's initialiser does the work, so concurrent first callers wait for one run to
  // finish. An exception would leave it uninitialised, and the next call would start again from
  // position 0.
  static const bool done = [] {
    for (std::size_t position = 0; position < primitive_type_count; ++position) {
      // The 25th type's object builds its entry list before it registers.
      if (position == 24) (void)primitive_entry_list();
      register_one(position);
    }
    (void)primitive_first_mutex();
    (void)primitive_second_mutex();
    (void)primitive_code_flag_list();
    return true;
  }();
  (void)done;
}

}  // namespace inferium::startup
