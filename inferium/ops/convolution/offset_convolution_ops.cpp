/*
 * Works out the element type and output shape of a 2-D convolution whose taps are moved by an
 * offsets input, optionally weighted by a mask. Each validate_node collects the input shapes, lets
 * validate_common settle the element type and the default strides and dilations, then calls a
 * shape function that checks the inputs against each other. The masked shape function checks the
 * mask and then hands over to the plain one. The node's own padding lists go through these calls
 * by reference, so the padding found there stays on the node and is passed on by
 * visit_base_attributes and clone_on_inputs.
 */
#include "inferium/ops/convolution/offset_convolution_ops.hpp"

#include "inferium/graph/node_utils.hpp"
#include "inferium/ops/framework/attribute_visiting.hpp"
#include "inferium/ops/convolution/windowed_shape_inference.hpp"
#include "inferium/ops/framework/op_registration.hpp"

namespace inferium::ops {

namespace {

// Indexed by input position in the rank check of offset_convolution_output_shapes, so the order
// must follow the inputs and the loop there must stop at 4.
const char* const input_names[] = {"data", "offsets", "filters", "mask"};

// The interval must hold a multiple of `groups` (groups >= 1 is checked before).
void check_divisible(const graph::node_base& node, const core::dimension& d, std::int64_t groups,
                     const char* name) {
  // An empty quotient interval means that no value of d divides evenly: 6 channels in 4 groups
  // fail, while an interval 5..7 in 3 groups passes because it holds 6.
  const core::dimension q = core::dimension_divide(d, groups);
  INFERIUM_NODE_CHECK(node, !core::interval_is_empty(q.interval), name, " of ", d, " is not a multiple of ",
                      groups);
}

// Starts from length 1, the neutral value, and multiplies dimensions rather than plain integers so
// that unknown or ranged kernel sizes can take part in the expected channel counts.
core::dimension product(std::initializer_list<core::dimension> dims) {
  core::dimension p = core::dimension_from_length(1);
  for (const core::dimension& d : dims) p = core::dimension_multiply(p, d);
  return p;
}

}  // namespace

// Stores the attributes without validating. A virtual call made from a base constructor cannot
// reach a derived override, so the constructors of the concrete versions start validation
// themselves, once fields such as flag_ are set.
offset_convolution_op_base::offset_convolution_op_base(
    const graph::output_port_list& inputs, const stride_list& strides, const padding_list& padding_begin,
    const padding_list& padding_end, const stride_list& dilations, padding_mode mode,
    std::int64_t group_count, std::int64_t offset_group_count)
    : windowed_op_base(inputs, strides, padding_begin, padding_end, dilations, mode),
      group_count_(group_count),
      offset_group_count_(offset_group_count) {}

// Tries the inputs in order of how much they tell. The rank found is not compared with 4 here: 3-D
// data yields 1, and the rank check in offset_convolution_output_shapes then rejects it. Callers
// must treat -1 as "not known yet".
std::int64_t offset_convolution_spatial_count(const std::vector<core::partial_shape>& shapes) {
  if (!shapes.empty() && core::partial_shape_rank_is_static(shapes[0])) {
    return static_cast<std::int64_t>(core::partial_shape_static_rank(shapes[0])) - 2;
  }
  if (shapes.size() > 2 && core::partial_shape_rank_is_static(shapes[2])) {
    return static_cast<std::int64_t>(core::partial_shape_static_rank(shapes[2])) - 2;
  }
  // The offsets' rank is not turned into a count: their mere presence with a known rank settles on
  // 2, the two spatial axes of the 4-D layout.
  if (shapes.size() > 1 && core::partial_shape_rank_is_static(shapes[1])) return 2;
  return -1;
}

// Must run before the shape rule, because it fills the strides and dilations that the rule depends
// on. The merged type it returns becomes the output type.
core::element_type offset_convolution_op_base::validate_common(
    const std::vector<core::partial_shape>& shapes) {
  // Comes first because the element types of inputs 0 to 2 are read right after it.
  INFERIUM_NODE_CHECK(*this, input_count() >= 3, "the operation takes data, offsets and filters");
  core::element_type merged = core::element_type_dynamic;
  const core::element_type t0 = input_element_type(0), t1 = input_element_type(1), t2 = input_element_type(2);
  // Chains two merges: the first combines data and offsets, the second folds the filters into that
  // result. The && skips the second merge when the first has failed, so merged is not reused after
  // a failure.
  INFERIUM_NODE_CHECK(
      *this, core::element_type_merge(merged, t0, t1) && core::element_type_merge(merged, merged, t2),
      "the data (", t0, "), offsets (", t1, ") and filters (", t2, ") must share one element type");
  INFERIUM_NODE_CHECK(*this,
                      core::element_type_is_real(merged) || core::element_type_is_integral_number(merged),
                      "the element type must be numeric, not ", merged);
  const std::int64_t n = offset_convolution_spatial_count(shapes);
  // With an unknown count there is no length to give the default lists, so they stay as they are
  // until a validation that knows a rank.
  if (n != -1) windowed_default_unit_strides(*this, n);
  return merged;
}

// Computes [N, C_out, OH, OW] and updates both padding lists in place. For example, data [1, 4, 5,
// 5], filters [8, 2, 3, 3], 2 groups, 1 offset group, unit strides and dilations and no padding
// need offsets [1, 18, 3, 3] and give [1, 8, 3, 3].
core::partial_shape offset_convolution_output_shapes(const offset_convolution_op_base& node,
                                                     const std::vector<core::partial_shape>& shapes,
                                                     padding_list& padding_begin, padding_list& padding_end) {
  const std::int64_t n = offset_convolution_spatial_count(shapes);
  // No data, offsets or filters rank is known, so nothing can be checked yet; the result is fully
  // dynamic and the padding lists are left untouched.
  if (n == -1) return core::partial_shape_make_dynamic();
  // Has to precede the attribute size check below, so that omitted paddings already have one entry
  // per spatial axis when they are compared with n.
  default_zero_paddings(n, padding_begin, padding_end);
  // An unknown rank is compatible with 4 and passes. A static rank that passes is exactly 4, which
  // is what lets the code below read axes 0 to 3 after testing only that the rank is static.
  for (std::size_t i = 0; i < shapes.size() && i < 4; ++i) {
    const core::dimension r = core::partial_shape_rank(shapes[i]);
    INFERIUM_NODE_CHECK(node, core::dimension_compatible(r, core::dimension_from_length(4)), "the ",
                        input_names[i], " must have rank 4, not ", r);
  }
  const std::int64_t groups = node.group_count(), offset_groups = node.offset_group_count();
  // Both counts are used as divisors below, so zero and negative values must stop here. The fields
  // start at 0, which means a node whose counts were not set is rejected at this point.
  INFERIUM_NODE_CHECK(node, groups >= 1, "the attribute 'group' must be at least 1, not ", groups);
  INFERIUM_NODE_CHECK(node, offset_groups >= 1, "the attribute 'deformable_group' must be at least 1, not ",
                      offset_groups);
  windowed_attribute_sizes_check(node, n, padding_begin, padding_end);
  const core::partial_shape& data = shapes[0];
  const core::partial_shape& offsets = shapes[1];
  const core::partial_shape& filters = shapes[2];
  // May rewrite the paddings according to the node's padding mode, so it must come before the
  // output size is inferred from them.
  windowed_auto_padding_compute(node, data, filters, padding_begin, padding_end);
  const bool data_static = core::partial_shape_rank_is_static(data);
  const bool offsets_static = core::partial_shape_rank_is_static(offsets);
  const bool filters_static = core::partial_shape_rank_is_static(filters);
  // Left at its default, an unknown dimension, when the data rank is dynamic; the offsets can
  // still supply the batch below.
  core::dimension batch;
  if (data_static) {
    check_divisible(node, core::partial_shape_at(data, 1), groups, "the data channels");
    batch = core::partial_shape_at(data, 0);
  }
  if (offsets_static) {
    const core::dimension channels = core::partial_shape_at(offsets, 1);
    if (filters_static) {
      // Each tap moves along two axes, hence the factor 2: a 3 x 3 kernel needs 3 * 3 * 2 = 18
      // offset channels for one offset group and 36 for two.
      const core::dimension expected =
          product({core::partial_shape_at(filters, 2), core::partial_shape_at(filters, 3),
                   core::dimension_from_length(2), core::dimension_from_length(offset_groups)});
      INFERIUM_NODE_CHECK(node, core::dimension_compatible(channels, expected), "the offsets ", offsets,
                          " must have 2 values per tap of the filters ", filters, " and each of ",
                          offset_groups, " offset groups");
    }
    // Stands outside the filters test, so the offset channels are still held to a multiple of the
    // offset groups when the kernel size is unknown.
    check_divisible(node, channels, offset_groups, "the offset channels");
    core::dimension merged;
    // Merges instead of just comparing, so the output batch takes the more precise of the two: an
    // unknown data batch with an offsets batch of 8 gives 8.
    INFERIUM_NODE_CHECK(node, core::dimension_merge(merged, batch, core::partial_shape_at(offsets, 0)),
                        "the data batch ", batch, " and the offsets batch ",
                        core::partial_shape_at(offsets, 0), " differ");
    batch = merged;
  }
  core::dimension out_channels;
  if (filters_static) {
    // The filters are shared out evenly among the groups: 8 filters in 2 groups are accepted, 7
    // are not.
    check_divisible(node, core::partial_shape_at(filters, 0), groups, "the filter count");
    if (data_static) {
      // Axis 1 of the filters counts the channels of a single group, so with 2 filter channels and
      // 2 groups the data must have 4 channels.
      const core::dimension per_group =
          core::dimension_multiply(core::partial_shape_at(filters, 1), core::dimension_from_length(groups));
      INFERIUM_NODE_CHECK(node, core::dimension_compatible(core::partial_shape_at(data, 1), per_group),
                          "the data channels ", core::partial_shape_at(data, 1), " must be ", per_group,
                          " (filter channels times groups)");
    }
    out_channels = core::partial_shape_at(filters, 0);
  }
  // Begins with batch and channels; the next call completes the shape with the spatial sizes.
  // Either of the two may still be unknown here.
  core::partial_shape out = core::partial_shape_from_dimensions({batch, out_channels});
  windowed_output_dimension_infer(node, data, filters, padding_begin, padding_end, out);
  // One set of offsets belongs to each output position, so the offsets' spatial size must equal
  // the output's. This is a comparison alone: a known offsets size does not narrow an output size
  // that is still unknown.
  if (offsets_static && core::partial_shape_rank_is_static(out)) {
    for (std::size_t i = 2; i < core::partial_shape_static_rank(out) && i < 4; ++i) {
      INFERIUM_NODE_CHECK(
          node,
          core::dimension_compatible(core::partial_shape_at(out, static_cast<std::int64_t>(i)),
                                     core::partial_shape_at(offsets, static_cast<std::int64_t>(i))),
          "the output ", out, " does not match the offsets' spatial size ", offsets);
    }
  }
  return out;
}

// Checks the mask where there is one, then applies the shared rule to all inputs. The mask checks
// run first, so they cannot rely on the rank and group checks of offset_convolution_output_shapes
// and repeat those they need.
core::partial_shape offset_convolution_masked_output_shapes(const offset_convolution_op_base& node,
                                                            const std::vector<core::partial_shape>& shapes,
                                                            padding_list& padding_begin,
                                                            padding_list& padding_end) {
  INFERIUM_NODE_CHECK(node, shapes.size() == 3 || shapes.size() == 4,
                      "the operation takes 3 or 4 inputs, not ", shapes.size());
  // False both for 3 inputs and for a mask of unknown rank. In the second case the mask's
  // channels, batch and spatial size go unchecked until its rank is known.
  const bool masked = shapes.size() == 4 && core::partial_shape_rank_is_static(shapes[3]);
  if (masked) {
    const core::partial_shape& mask = shapes[3];
    const core::partial_shape& filters = shapes[2];
    INFERIUM_NODE_CHECK(node, core::partial_shape_static_rank(mask) == 4, "the mask must have rank 4, not ",
                        mask);
    const core::dimension channels = core::partial_shape_at(mask, 1);
    // The filters' rank has not been verified at this point, so it is tested before axes 2 and 3
    // are read. A wrong rank is skipped here and reported by the shared rule.
    if (core::partial_shape_rank_is_static(filters) && core::partial_shape_static_rank(filters) == 4) {
      // One value per tap, without the factor 2 of the offsets: a 3 x 3 kernel with 2 offset
      // groups needs 18 mask channels next to 36 offset channels.
      const core::dimension expected =
          product({core::partial_shape_at(filters, 2), core::partial_shape_at(filters, 3),
                   core::dimension_from_length(node.offset_group_count())});
      INFERIUM_NODE_CHECK(node, core::dimension_compatible(channels, expected), "the mask ", mask,
                          " must have one value per tap of the filters ", filters, " and each of ",
                          node.offset_group_count(), " offset groups");
    }
    // Guards the division on the next line, since the same check in the shared rule has not run
    // yet.
    INFERIUM_NODE_CHECK(node, node.offset_group_count() >= 1,
                        "the attribute 'deformable_group' must be at least 1");
    check_divisible(node, channels, node.offset_group_count(), "the mask channels");
    // The rank test keeps axis 0 from being read on scalar data. The batches are compared but not
    // merged, so the mask does not refine the output batch.
    if (core::partial_shape_rank_is_static(shapes[0]) && core::partial_shape_static_rank(shapes[0]) >= 1) {
      INFERIUM_NODE_CHECK(
          node,
          core::dimension_compatible(core::partial_shape_at(mask, 0), core::partial_shape_at(shapes[0], 0)),
          "the mask batch ", core::partial_shape_at(mask, 0), " differs from the data batch ",
          core::partial_shape_at(shapes[0], 0));
    }
  }
  // Runs before the last mask check because that one needs the output's spatial size, which
  // depends on the final paddings.
  core::partial_shape out = offset_convolution_output_shapes(node, shapes, padding_begin, padding_end);
  if (masked && core::partial_shape_rank_is_static(out)) {
    for (std::size_t i = 2; i < core::partial_shape_static_rank(out) && i < 4; ++i) {
      INFERIUM_NODE_CHECK(
          node,
          core::dimension_compatible(core::partial_shape_at(out, static_cast<std::int64_t>(i)),
                                     core::partial_shape_at(shapes[3], static_cast<std::int64_t>(i))),
          "the output ", out, " does not match the mask's spatial size ", shapes[3]);
    }
  }
  return out;
}

// Holds the attributes common to both versions. A field added to the base class must be visited
// here and also passed on in each clone_on_inputs, or copies would lose it.
void offset_convolution_op_base::visit_base_attributes(core::attribute_visitor& visitor) {
  visit_windowed_stride_list_attribute(visitor, strides_attribute_name, strides_);
  visit_windowed_stride_list_attribute(visitor, dilations_attribute_name, dilations_);
  visit_padding_list_attribute(visitor, padding_begin_attribute_name, padding_begin_);
  visit_padding_list_attribute(visitor, padding_end_attribute_name, padding_end_);
  visit_padding_mode_attribute(visitor, padding_mode_attribute_name, padding_mode_);
  visit_int64_attribute(visitor, "group", group_count_);
  visit_int64_attribute(visitor, "deformable_group", offset_group_count_);
}

// ---- first version ----

offset_convolution_op_v1::offset_convolution_op_v1(
    const graph::output_port& data, const graph::output_port& offsets, const graph::output_port& filters,
    const stride_list& strides, const padding_list& padding_begin, const padding_list& padding_end,
    const stride_list& dilations, padding_mode mode, std::int64_t group_count,
    std::int64_t offset_group_count)
    : offset_convolution_op_base({data, offsets, filters}, strides, padding_begin, padding_end, dilations,
                                 mode, group_count, offset_group_count) {
  // Comes last, when the base has stored the inputs and attributes that validate_node reads.
  run_validation();
}

// validate_common accepts 3 or more inputs, so the exact count is enforced separately here; a
// fourth input is an error in this version.
void offset_convolution_op_v1::validate_node() {
  const std::vector<core::partial_shape> shapes = graph::node_input_partial_shapes(*this);
  const core::element_type merged = validate_common(shapes);
  INFERIUM_NODE_CHECK(*this, shapes.size() == 3, "the operation takes 3 inputs, not ", shapes.size());
  // Passes the padding members themselves, not copies, so zero defaults and automatically computed
  // paddings are kept on the node.
  set_output_type(0, merged, offset_convolution_output_shapes(*this, shapes, padding_begin_, padding_end_));
}

bool offset_convolution_op_v1::visit_attributes(core::attribute_visitor& visitor) {
  visit_base_attributes(visitor);
  return true;
}

// The copy receives the strides, dilations and paddings as validation left them, and its
// constructor validates them again against the new inputs.
graph::node_ptr offset_convolution_op_v1::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  return make_offset_convolution_op_v1(inputs.at(0), inputs.at(1), inputs.at(2), strides_, padding_begin_,
                                       padding_end_, dilations_, padding_mode_, group_count_,
                                       offset_group_count_);
}

std::shared_ptr<offset_convolution_op_v1> make_offset_convolution_op_v1(
    const graph::output_port& data, const graph::output_port& offsets, const graph::output_port& filters,
    const stride_list& strides, const padding_list& padding_begin, const padding_list& padding_end,
    const stride_list& dilations, padding_mode mode, std::int64_t group_count,
    std::int64_t offset_group_count) {
  return std::make_shared<offset_convolution_op_v1>(data, offsets, filters, strides, padding_begin,
                                                    padding_end, dilations, mode, group_count,
                                                    offset_group_count);
}

// ---- later version ----

offset_convolution_op_v8::offset_convolution_op_v8(
    const graph::output_port& data, const graph::output_port& offsets, const graph::output_port& filters,
    const graph::output_port& mask, const stride_list& strides, const padding_list& padding_begin,
    const padding_list& padding_end, const stride_list& dilations, padding_mode mode,
    std::int64_t group_count, std::int64_t offset_group_count, bool flag)
    : offset_convolution_op_base({data, offsets, filters, mask}, strides, padding_begin, padding_end,
                                 dilations, mode, group_count, offset_group_count),
      flag_(flag) {
  run_validation();
}

// The form without a mask attaches three inputs rather than an empty fourth one, so input_count()
// is what tells the two forms apart later.
offset_convolution_op_v8::offset_convolution_op_v8(
    const graph::output_port& data, const graph::output_port& offsets, const graph::output_port& filters,
    const stride_list& strides, const padding_list& padding_begin, const padding_list& padding_end,
    const stride_list& dilations, padding_mode mode, std::int64_t group_count,
    std::int64_t offset_group_count, bool flag)
    : offset_convolution_op_base({data, offsets, filters}, strides, padding_begin, padding_end, dilations,
                                 mode, group_count, offset_group_count),
      flag_(flag) {
  run_validation();
}

// The first three inputs must agree on a type, but the mask's type is tested on its own: it has to
// be numeric, may differ from the data's, and has no effect on the output type.
void offset_convolution_op_v8::validate_node() {
  const std::vector<core::partial_shape> shapes = graph::node_input_partial_shapes(*this);
  const core::element_type merged = validate_common(shapes);
  if (input_count() == 4) {
    const core::element_type t = input_element_type(3);
    INFERIUM_NODE_CHECK(*this, core::element_type_is_real(t) || core::element_type_is_integral_number(t),
                        "the mask must have a numeric element type, not ", t);
  }
  set_output_type(0, merged,
                  offset_convolution_masked_output_shapes(*this, shapes, padding_begin_, padding_end_));
}

// flag_ plays no part in the shape rule; it is reported here and carried through clones for
// whoever computes the values.
bool offset_convolution_op_v8::visit_attributes(core::attribute_visitor& visitor) {
  visit_bool_attribute(visitor, "bilinear_interpolation_pad", flag_);
  visit_base_attributes(visitor);
  return true;
}

graph::node_ptr offset_convolution_op_v8::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  // Selects the constructor by input count, because inputs[3] does not exist for a node without a
  // mask.
  if (inputs.size() == 3) {
    return std::make_shared<offset_convolution_op_v8>(inputs[0], inputs[1], inputs[2], strides_,
                                                      padding_begin_, padding_end_, dilations_, padding_mode_,
                                                      group_count_, offset_group_count_, flag_);
  }
  INFERIUM_NODE_CHECK(*this, inputs.size() == 4, "the operation takes 3 or 4 inputs, not ", inputs.size());
  return std::make_shared<offset_convolution_op_v8>(inputs[0], inputs[1], inputs[2], inputs[3], strides_,
                                                    padding_begin_, padding_end_, dilations_, padding_mode_,
                                                    group_count_, offset_group_count_, flag_);
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(offset_convolution_op_v1, inferium::ops::offset_convolution_op_v1)
INFERIUM_OP_DEFAULT_FACTORY(offset_convolution_op_v8, inferium::ops::offset_convolution_op_v8)
