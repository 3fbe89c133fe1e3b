/*
 * Reads the description of a compiled graph from the driver and turns it into lists of input and
 * output descriptors. read_network_metadata asks for the argument count, and read_graph_argument
 * fetches each record and files its descriptor under inputs or outputs. A prefix on the driver's
 * name decides the role of an argument, and the rest of the name is what ties related arguments
 * together. Linking runs last, because the links are positions in the finished lists and a partner
 * may come later than the argument that refers to it.
 */
#include "inferium/level_zero/network_metadata.hpp"

#include <cstring>

#include "inferium/core/errors.hpp"
#include "inferium/level_zero/driver_precision.hpp"

namespace inferium::level_zero {
namespace {

bool starts_with(const std::string& text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

// A driver field that is filled to its last byte may have no terminator, so the search stops at
// the field's size. In a field of 4 bytes, 'ab' followed by a zero gives 'ab', while 'abcd' gives
// all four characters.
std::string bounded_field_text(const char* field, std::size_t size) {
  const void* zero = std::memchr(field, '\0', size);
  const std::size_t length =
      zero == nullptr ? size : static_cast<std::size_t>(static_cast<const char*>(zero) - field);
  return std::string(field, length);
}

core::element_type element_type_from_device_precision(uint32_t precision) {
  return element_code_of_driver_precision(static_cast<driver_precision>(precision));
}

graph_io_descriptor make_graph_io_descriptor(const ze_graph_argument_properties_3_t& properties,
                                             const ze_graph_argument_metadata_t* metadata) {
  graph_io_descriptor descriptor;
  descriptor.type = element_type_from_device_precision(properties.devicePrecision);
  // The count comes from the driver and bounds the loop over a fixed array, so it is checked
  // before any entry is read.
  if (properties.dims_count > ZE_MAX_GRAPH_ARGUMENT_DIMENSIONS_SIZE) {
    INFERIUM_THROW("The driver reports ", properties.dims_count, " dimensions for a graph argument; at most ",
                   ZE_MAX_GRAPH_ARGUMENT_DIMENSIONS_SIZE, " fit its record");
  }
  std::vector<int64_t> lengths;
  for (uint32_t i = 0; i < properties.dims_count; ++i)
    lengths.push_back(static_cast<int64_t>(properties.dims[i]));
  descriptor.shape = core::partial_shape_from_lengths(lengths);
  if (properties.associated_tensor_names_count > ZE_MAX_GRAPH_TENSOR_NAMES_SIZE) {
    INFERIUM_THROW("The driver reports ", properties.associated_tensor_names_count,
                   " tensor names for a graph argument; at most ", ZE_MAX_GRAPH_TENSOR_NAMES_SIZE,
                   " fit its record");
  }
  for (uint32_t i = 0; i < properties.associated_tensor_names_count; ++i) {
    descriptor.tensor_names.insert(
        bounded_field_text(properties.associated_tensor_names[i], ZE_MAX_GRAPH_ARGUMENT_NAME));
  }
  // With no metadata or an empty shape, second_shape stays unset, and link_shape_tensors then
  // treats the descriptor as not dynamic.
  if (metadata != nullptr && metadata->shape_size != 0) {
    if (metadata->shape_size > ZE_MAX_GRAPH_ARGUMENT_METADATA_SHAPE) {
      INFERIUM_THROW("The driver reports ", metadata->shape_size,
                     " shape entries for a graph argument; at most ", ZE_MAX_GRAPH_ARGUMENT_METADATA_SHAPE,
                     " fit its record");
    }
    std::vector<int64_t> shape;
    for (uint32_t i = 0; i < metadata->shape_size; ++i) {
      // Entries past the signed range stand for a dimension the model leaves open.
      const uint64_t value = metadata->shape[i];
      // The comparison is made on the unsigned value, before the cast. Entries UINT64_MAX, 3, 224
      // become -1, 3, 224.
      shape.push_back(value > static_cast<uint64_t>(INT64_MAX) ? int64_t{-1} : static_cast<int64_t>(value));
    }
    descriptor.second_shape = core::partial_shape_from_lengths(shape);
  }
  const std::string name = bounded_field_text(properties.name, ZE_MAX_GRAPH_ARGUMENT_NAME);
  // The prefix is cut off and kept as a flag, so a state input and its state output end up with
  // equal names, which the linking functions compare. At most one of the four flags is set, by the
  // first prefix that matches.
  if (starts_with(name, state_input_prefix)) {
    descriptor.name = name.substr(state_input_prefix.size());
    descriptor.is_state_input = true;
  } else if (starts_with(name, state_output_prefix)) {
    descriptor.name = name.substr(state_output_prefix.size());
    descriptor.is_state_output = true;
  } else if (starts_with(name, shape_tensor_prefix)) {
    descriptor.name = name.substr(shape_tensor_prefix.size());
    descriptor.is_shape_tensor = true;
  } else if (starts_with(name, state_reset_prefix)) {
    descriptor.name = name.substr(state_reset_prefix.size());
    descriptor.is_state_reset = true;
  } else {
    descriptor.name = name;
  }
  // Kept as the driver gives it, without any prefix being removed.
  descriptor.debug_name = bounded_field_text(properties.debug_friendly_name, ZE_MAX_GRAPH_ARGUMENT_NAME);
  return descriptor;
}

// Appends one descriptor to one of the two lists, so calling it with rising indexes keeps the
// driver's order within each. Any driver error or unknown argument type ends in an exception
// before anything is appended.
void read_graph_argument(const graph_extension_wrapper& wrapper, ze_graph_handle_t graph, uint32_t index,
                         std::vector<graph_io_descriptor>& inputs,
                         std::vector<graph_io_descriptor>& outputs) {
  ze_graph_argument_properties_3_t properties{};
  // Level Zero structures carry their own type in stype, which is filled in before the call; the
  // other fields start at zero.
  properties.stype = ZE_STRUCTURE_TYPE_GRAPH_ARGUMENT_PROPERTIES;
  const auto get_properties = wrapper.entry<ze_pfnGraphGetArgumentProperties3_ext_t>(
      wrapper.record().entries.pfnGetArgumentProperties3);
  // The metadata entry point is used only from extension version 1.6 on; with older ones
  // descriptors carry no second shape.
  const bool with_metadata = wrapper.version() >= make_version(1, 6);
  int32_t result = get_properties(graph, index, &properties);
  if (result != ZE_RESULT_SUCCESS) {
    wrapper.raise_extension_error(with_metadata ? 472 : 454, "pfnGetArgumentProperties3", result);
  }
  ze_graph_argument_metadata_t metadata{};
  bool have_metadata = false;
  if (with_metadata) {
    const std::string name = bounded_field_text(properties.name, ZE_MAX_GRAPH_ARGUMENT_NAME);
    // Arguments with a role prefix are not asked for metadata, so state and shape tensors have no
    // second shape.
    if (!starts_with(name, state_input_prefix) && !starts_with(name, state_output_prefix) &&
        !starts_with(name, shape_tensor_prefix) && !starts_with(name, state_reset_prefix)) {
      metadata.stype = ZE_STRUCTURE_TYPE_GRAPH_ARGUMENT_METADATA;
      const auto get_metadata = wrapper.entry<ze_pfnGraphGetArgumentMetadata_ext_t>(
          wrapper.record().entries.pfnGraphGetArgumentMetadata);
      result = get_metadata(graph, index, &metadata);
      if (result != ZE_RESULT_SUCCESS)
        wrapper.raise_extension_error(480, "pfnGraphGetArgumentMetadata", result);
      have_metadata = true;
    }
  }
  if (properties.type == ZE_GRAPH_ARGUMENT_TYPE_INPUT) {
    inputs.push_back(make_graph_io_descriptor(properties, have_metadata ? &metadata : nullptr));
  } else if (properties.type == ZE_GRAPH_ARGUMENT_TYPE_OUTPUT) {
    outputs.push_back(make_graph_io_descriptor(properties, have_metadata ? &metadata : nullptr));
  } else {
    core::throw_general_error(__FILE__, with_metadata ? 494 : 465,
                              "Unknown graph argument type " + std::to_string(properties.type));
  }
}

network_metadata read_network_metadata(const graph_extension_wrapper& wrapper, ze_graph_handle_t graph) {
  ze_graph_properties_t properties{};
  properties.stype = ZE_STRUCTURE_TYPE_GRAPH_PROPERTIES;
  const auto get = wrapper.entry<ze_pfnGraphGetProperties_ext_t>(wrapper.record().entries.pfnGetProperties);
  const int32_t result = get(graph, &properties);
  if (result != ZE_RESULT_SUCCESS) wrapper.raise_extension_error(505, "pfnGetProperties", result);
  network_metadata metadata;
  // For arguments in the order input, output, input, the inputs list holds arguments 0 and 2 and
  // the outputs list holds 1. Links use these list positions, not the driver's indexes.
  for (uint32_t i = 0; i < properties.numGraphArgs; ++i) {
    read_graph_argument(wrapper, graph, i, metadata.inputs, metadata.outputs);
  }
  // Each list is linked on its own, so a shape tensor among the outputs points to an output.
  link_shape_tensors(metadata.inputs);
  link_shape_tensors(metadata.outputs);
  link_state_outputs(metadata);
  metadata.count = 1;
  return metadata;
}

// Points state outputs and state resets at the state input of the same name. The index refers to
// the inputs list in both cases: with a state input s at position 1 and its reset at position 2,
// the reset and the state output s both get 1.
void link_state_outputs(network_metadata& metadata) {
  const auto link = [&metadata](graph_io_descriptor& d) {
    for (uint64_t j = 0; j < metadata.inputs.size(); ++j) {
      const graph_io_descriptor& input = metadata.inputs[j];
      // The first match wins; without one, related_descriptor_index keeps the value it had.
      if (input.is_state_input && input.name == d.name) {
        d.related_descriptor_index = j;
        break;
      }
    }
  };
  for (graph_io_descriptor& output : metadata.outputs) {
    if (output.is_state_output) link(output);
  }
  for (graph_io_descriptor& input : metadata.inputs) {
    if (input.is_state_reset) link(input);
  }
}

// Pairs each shape tensor with a descriptor of the same name in the same list, and no descriptor
// is given out twice. Take 'a' static at 0, 'a' dynamic at 1 and shape tensors for 'a' at 2 and 3:
// the first takes 1 in the dynamic round, the second finds nothing there and takes 0 in the next
// round.
void link_shape_tensors(std::vector<graph_io_descriptor>& descriptors) {
  std::vector<bool> taken(descriptors.size(), false);
  for (graph_io_descriptor& shape_tensor : descriptors) {
    if (!shape_tensor.is_shape_tensor) continue;
    // Descriptors of one name (outputs of one node) go, in order, to the shape tensors of that
    // name, those of a dynamic model shape first.
    std::optional<uint64_t> found;
    for (const bool dynamic_only : {true, false}) {
      for (uint64_t j = 0; j < descriptors.size() && !found; ++j) {
        const graph_io_descriptor& d = descriptors[j];
        // Only ordinary descriptors that are still free can be described by a shape tensor; other
        // shape tensors and state arguments are passed over.
        if (taken[j] || d.is_shape_tensor || d.is_state_input || d.is_state_output || d.is_state_reset ||
            d.name != shape_tensor.name) {
          continue;
        }
        const bool dynamic = d.second_shape.has_value() && !core::partial_shape_is_static(*d.second_shape);
        // The first round accepts dynamic shapes only, the second whatever is left. Without second
        // shapes, the first round finds nothing and list order alone decides.
        if (dynamic || !dynamic_only) found = j;
      }
      if (found) break;
    }
    // A shape tensor without a partner is left unlinked and raises no error.
    if (!found) continue;
    taken[*found] = true;
    shape_tensor.related_descriptor_index = *found;
  }
}

}  // namespace inferium::level_zero
