/*
 * Holds the settings that the recurrent ops share and turns them into usable values. Activation
 * names are lower-cased when stored and looked up in the activation registry through
 * activation_at, which lays the node's own alpha and beta over the registry's. The same settings
 * are exposed to visitors. Apart from any node, the code also keeps the gate order table and
 * builds float constants such as a default zero bias.
 */
#include "inferium/ops/recurrent/recurrent_op_base.hpp"

#include <map>

#include "inferium/core/errors.hpp"
#include "inferium/ops/framework/attribute_visiting.hpp"

namespace inferium::ops {

std::string lowercase_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 'A' && byte <= 'Z') c = static_cast<char>(byte - 'A' + 'a');
  }
  return out;
}

// Validation is left to the derived constructors, because validate_node may read members, such as
// a direction, that do not exist yet while this base is being built.
recurrent_op_base::recurrent_op_base(const graph::output_port_list& inputs, std::uint64_t output_count,
                                     std::int64_t hidden_width, float clip_threshold,
                                     const std::vector<std::string>& activation_names,
                                     std::vector<float> activation_alphas,
                                     std::vector<float> activation_betas)
    : op_base(inputs, output_count),
      hidden_width_(hidden_width),
      clip_threshold_(clip_threshold),
      activation_alphas_(std::move(activation_alphas)),
      activation_betas_(std::move(activation_betas)) {
  set_activation_names(activation_names);
}

void recurrent_op_base::set_activation_names(const std::vector<std::string>& names) {
  activation_names_.clear();
  activation_names_.reserve(names.size());
  for (const std::string& name : names) activation_names_.push_back(lowercase_ascii(name));
}

activation_entry recurrent_op_base::activation_at(std::uint64_t i) const {
  INFERIUM_NODE_CHECK(*this, i < activation_names_.size(), "Activation ", i,
                      " is asked for, but the node names ", activation_names_.size(), " activations");
  // Lower-cased here too, because visit_attributes hands activation_names_ to the visitor directly
  // and not by way of set_activation_names. With three names, alphas {0.5} and no betas, entry 0
  // gets alpha 0.5 while entries 1 and 2 keep both registry values.
  activation_entry entry = activation_by_name(lowercase_ascii(activation_names_[i]));
  if (i < activation_alphas_.size()) entry.alpha = activation_alphas_[i];
  if (i < activation_betas_.size()) entry.beta = activation_betas_[i];
  return entry;
}

bool recurrent_op_base::visit_attributes(core::attribute_visitor& visitor) {
  visit_int64_attribute(visitor, hidden_width_name, hidden_width_);
  visit_text_list_attribute(visitor, activation_names_name, activation_names_);
  visit_float_list_attribute(visitor, activation_alphas_name, activation_alphas_);
  visit_float_list_attribute(visitor, activation_betas_name, activation_betas_);
  visit_float_attribute(visitor, clip_threshold_name, clip_threshold_);
  return true;
}

const core::enum_text_table& gate_order_format_names() {
  static const core::enum_text_table table("recurrent gate format",
                                           {{"fico", 0}, {"icof", 1}, {"ifco", 2}, {"ifoc", 3}, {"iofc", 4}});
  return table;
}

bool gate_order_format_is_valid(gate_order_format format) {
  const auto code = static_cast<std::int32_t>(format);
  return code >= 0 && code <= 4;
}

const std::vector<std::int64_t>& gate_order_positions(gate_order_format format) {
  // Gates are numbered by their place in code 0, so f is 0, i is 1, c is 2 and o is 3; code 4
  // (iofc) therefore reads {1, 3, 0, 2}. Each row must stay a permutation of 0 to 3, or a search
  // for a gate in it can fail.
  static const std::map<std::int32_t, std::vector<std::int64_t>> table = {
      {0, {0, 1, 2, 3}}, {1, {1, 2, 3, 0}}, {2, {1, 0, 2, 3}}, {3, {1, 0, 3, 2}}, {4, {1, 3, 0, 2}}};
  const auto found = table.find(static_cast<std::int32_t>(format));
  INFERIUM_CHECK(found != table.end(), "Unknown gate order code ", static_cast<std::int32_t>(format));
  return found->second;
}

std::shared_ptr<graph::constant_node> make_constant_node_from_float_values(core::element_type type,
                                                                           const core::static_shape& shape,
                                                                           const std::vector<float>& values) {
  std::uint64_t count = 1;
  for (const std::uint64_t length : shape) {
    // The division catches overflow before the product could wrap. A zero length skips it, which
    // avoids dividing by zero, and makes the count 0; shape {2, 3} gives 6 and an empty shape 1.
    INFERIUM_CHECK(length == 0 || count <= UINT64_MAX / length, "The constant shape has too many elements");
    count *= length;
  }
  INFERIUM_CHECK(values.size() == 1 || values.size() == count, "A constant of shape ",
                 core::partial_shape_from_static_shape(shape), " needs one value or ", count, " values, not ",
                 values.size());
  return std::make_shared<graph::constant_node>(type, shape, values);
}

}  // namespace inferium::ops
