#pragma once
// The input step that converts data of one colour format into another: luma-chroma images in one,
// two or three planes become three-channel or gray images, three-channel images change their
// channel order or become gray, and four-channel images lose their last channel. The context's
// colour format is the format of the data; every successful conversion updates it.

#include "inferium/transformations/preprocess/preprocess_step_list.hpp"

namespace inferium::transformations {

struct convert_color_action {
  std::uint32_t target_format = 0;
  preprocess_action_result operator()(graph::output_port_list& nodes, std::shared_ptr<graph::model>& model,
                                      preprocess_context& context) const;
};

// Gray weights of the three channels in RGB order (BGR data uses them reversed).
inline constexpr float gray_weight_first = 0.299f;
inline constexpr float gray_weight_second = 0.587f;
inline constexpr float gray_weight_third = 0.114f;
// The channel-first layout into which channel-last data is moved for the gray convolution.
inline constexpr const char* gray_channel_first_layout = "NC...";

// The single port with its channel order reversed.
preprocess_action_result reverse_channels(const graph::output_port_list& nodes,
                                          const preprocess_context& context);
// The single port without its last channel.
preprocess_action_result drop_last_channel(const graph::output_port_list& nodes,
                                           const preprocess_context& context);
// The first two thirds of the rows (axis 1) of the first port: the luma of a one-plane image.
std::shared_ptr<graph::node_base> luma_rows_of_single_plane(const graph::output_port_list& nodes);

}  // namespace inferium::transformations
