/*
 * Loads a model from a file, a text or memory blocks. The three entry points differ in the input
 * list they build and in the error they raise; between them they share one path, which finds a
 * reader for the list, gives it the extensions as add-ons, loads, converts and then applies the
 * legacy fixups. A null model travels back along that path as the sign that nothing could read the
 * input, and the entry point turns it into an exception. The order inside the input list matters
 * to the search for a reader, so the lists are built in one fixed order.
 */
#include "inferium/dispatcher/model_reading.hpp"

#include <sstream>
#include <unordered_map>

#include "inferium/core/errors.hpp"
#include "inferium/core/memory_errors.hpp"
#include "inferium/dispatcher/legacy_boundary_types.hpp"
#include "inferium/dispatcher/model_port_names.hpp"
#include "inferium/dispatcher/typed_reads.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/host/readers/model_input_values.hpp"
#include "inferium/host/readers/model_reader_registry.hpp"
#include "inferium/host/files/utf_codec.hpp"
#include "inferium/transformations/preprocess/preprocess_builder.hpp"

namespace inferium::dispatcher {

namespace {

// The pieces are joined around the path, its extension and the reader names. For "net.abc" the
// text starts "Unable to read the model: net.abc. The extension 'abc' is not read by any available
// reader."
constexpr const char* file_unread_first = "Unable to read the model: ";
constexpr const char* file_unread_second = ". The extension '";
constexpr const char* file_unread_third = "' is not read by any available reader. ";
constexpr const char* file_unread_fourth = "Available readers: ";
constexpr const char* reader_name_separator = " ";
constexpr const char* text_unread = "Unable to read the model from its text: no available reader reads it";
constexpr const char* buffers_unread =
    "Unable to read the model from its memory block: no available reader reads it";
constexpr const char* tensor_name_collision =
    "Two graph inputs or outputs of the legacy model share a tensor name between different tensors";
constexpr const char* operation_name_collision =
    "A graph input or output name of the legacy model is already the name of another tensor";

constexpr const char* reading_during_text = "while reading the model";

// The reader's loaded input for the list, or empty when no reader accepts it. The registry (and
// with it every reader library it loaded for the search) lives for this one read.
model_ptr read_with_reader(host::model_reader_registry& registry, const std::vector<core::any_value>& inputs,
                           const extension_list& extensions) {
  std::shared_ptr<host::model_reader_handle> reader = registry.find_model_reader(inputs);
  if (!reader) return nullptr;
  // The add-ons have to be in place before the load and the conversion that may need them.
  for (const extension_ptr& extension : extensions) reader->add_addon(reader_addon_for_extension(extension));
  host::source_model_ptr loaded = reader->load(inputs);
  // A reader that accepted the list but loaded nothing gives the same null as no reader at all, so
  // the callers report both alike.
  if (!loaded) return nullptr;
  model_ptr m = reader->convert(loaded);
  apply_legacy_version_fixups(m, false);
  return m;
}

model_ptr read_with_registry(host::model_reader_registry& registry,
                             const std::vector<core::any_value>& inputs, const extension_list& extensions) {
  // A block that cannot be had is the machine's limit, not a fault of the model.
  return INFERIUM_WITH_MEMORY_ERRORS(reading_during_text, read_with_reader(registry, inputs, extensions));
}

// The text after the path's last dot; the whole path without a dot.
std::string path_extension_text(const std::string& path) {
  // Serves the error text: "dir/net.xml" gives "xml", and a path that ends in a dot gives an empty
  // text.
  const std::size_t dot = path.rfind('.');
  return dot == std::string::npos ? path : path.substr(dot + 1);
}

using descriptor_map = std::unordered_map<std::string, std::shared_ptr<graph::tensor_descriptor>>;

}  // namespace

// Shows the tensor's own memory as a buffer. The stored handle keeps the tensor alive for as long
// as the buffer exists.
shared_tensor_buffer::shared_tensor_buffer(core::tensor_handle tensor) : tensor_(std::move(tensor)) {
  show_memory(core::tensor_handle_data(tensor_), core::tensor_handle_byte_size(tensor_));
}

// The body runs before the members are destroyed, so the memory is forgotten while the tensor
// still holds it.
shared_tensor_buffer::~shared_tensor_buffer() { forget_memory(); }

host::reader_addon_ptr reader_addon_for_extension(const extension_ptr& extension) {
  extension_ptr inner = extension;
  // The add-on test needs the object inside the library wrapper, since the wrapper hides its
  // class.
  if (auto bound = std::dynamic_pointer_cast<library_bound_extension>(extension)) inner = bound->inner();
  if (auto addon = std::dynamic_pointer_cast<host::reader_addon>(inner)) {
    // Shares the wrapper's ownership, so that the extension's library stays loaded with the add-on.
    return host::reader_addon_ptr(extension, addon.get());
  }
  // Passes the extension as given, not the unwrapped one, so a library wrapper stays with the
  // add-on.
  return std::make_shared<extension_reader_addon>(extension);
}

// The list is the model path, the weights path if there is one, and the mapping flag last: two
// values without weights, three with them. An empty weights path is left out, not passed as an
// empty text.
std::vector<core::any_value> file_reader_inputs(const std::string& model_path,
                                                const std::string& weights_path, bool memory_mapping) {
  std::vector<core::any_value> inputs;
  inputs.push_back(core::make_any_value(host::utf8_to_wide(model_path)));
  if (!weights_path.empty()) inputs.push_back(core::make_any_value(host::utf8_to_wide(weights_path)));
  inputs.push_back(core::make_any_value(memory_mapping));
  return inputs;
}

model_ptr load_model_from_file(const std::string& model_path, const std::string& weights_path,
                               const extension_list& extensions, bool memory_mapping) {
  host::model_reader_registry registry;
  model_ptr m =
      read_with_registry(registry, file_reader_inputs(model_path, weights_path, memory_mapping), extensions);
  if (m) return m;
  std::string names;
  // The same registry that made the search lists the readers, which is why it is created here and
  // not inside the read.
  for (const std::string& name : registry.available_reader_names()) names += name + reader_name_separator;
  INFERIUM_THROW(file_unread_first, model_path, file_unread_second, path_extension_text(model_path),
                 file_unread_third, file_unread_fourth, names);
}

model_ptr load_model_from_text(const std::string& model_text, const core::tensor_handle& weights,
                               const extension_list& extensions) {
  // Declared before the input list made from it, and so destroyed after that list.
  std::istringstream stream(model_text);
  std::vector<core::any_value> inputs;
  inputs.push_back(host::make_stream_value(stream));
  // Without weights the list holds the text alone; an unset handle must not become a buffer.
  if (core::handle_is_set(weights))
    inputs.push_back(host::make_buffer_value(std::make_shared<shared_tensor_buffer>(weights)));
  host::model_reader_registry registry;
  model_ptr m = read_with_registry(registry, inputs, extensions);
  if (!m) INFERIUM_THROW(text_unread);
  return m;
}

model_ptr load_model_from_buffers(const std::shared_ptr<host::aligned_buffer>& model_buffer,
                                  const std::shared_ptr<host::aligned_buffer>& weights_buffer,
                                  const extension_list& extensions) {
  std::vector<core::any_value> inputs;
  inputs.push_back(host::make_buffer_value(model_buffer));
  // A null weights block is left out of the list, as in the other two loads.
  if (weights_buffer) inputs.push_back(host::make_buffer_value(weights_buffer));
  host::model_reader_registry registry;
  model_ptr m = read_with_registry(registry, inputs, extensions);
  if (!m) INFERIUM_THROW(buffers_unread);
  return m;
}

// Replaces the caller's model when it carries the legacy version; a null model, one without the
// version attribute or one of another version is left as it is. With skip_element_types set, the
// boundary types stay and the naming work is still done.
void apply_legacy_version_fixups(model_ptr& m, bool skip_element_types) {
  if (!m || !model_has_attribute(*m, model_version_attribute)) return;
  if (any_as_int64(model_attribute(*m, model_version_attribute)) != legacy_model_version) return;

  // The boundary element types go through the preprocessing builder: each input or output whose
  // type changes gets a conversion next to it, and the tensor names of an output move to the
  // converted tensor.
  std::unique_ptr<transformations::preprocess_builder> builder = transformations::preprocess_builder_make(m);
  // Tensor names seen so far with the tensor that holds them; the checks below use it to keep a
  // name from standing for two tensors.
  descriptor_map names;
  const graph::output_port_list inputs = m->inputs();
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const graph::output_port& port = inputs[i];
    if (!skip_element_types) {
      transformations::tensor_info_set_element_type(
          transformations::preprocess_builder_input_by_index(*builder, i)->tensor,
          legacy_input_type(port.element_type()));
    }
    for (const std::string& name : port.names()) {
      // Among the inputs a name may occur once.
      INFERIUM_CHECK(names.count(name) == 0, tensor_name_collision, ": ", name);
      names.emplace(name, port.descriptor_shared());
    }
  }
  const graph::output_port_list outputs = m->outputs();
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    const graph::output_port& port = outputs[i];
    if (!skip_element_types) {
      transformations::tensor_info_set_element_type(
          transformations::preprocess_builder_output_by_index(*builder, i)->tensor,
          legacy_output_type(port.element_type()));
    }
    for (const std::string& name : port.names()) {
      const auto found = names.find(name);
      // An output may repeat a known name if it belongs to the very same tensor descriptor, as
      // when an input and an output share one tensor; the same name on another descriptor is a
      // failure.
      INFERIUM_CHECK(found == names.end() || found->second == port.descriptor_shared(), tensor_name_collision,
                     ": ", name);
      if (found == names.end()) names.emplace(name, port.descriptor_shared());
    }
  }
  // Operation names become tensor names: the producer's name for each graph output, the input's
  // own name for each graph input.
  auto add_operation_name = [&](const std::string& name, graph::tensor_descriptor& descriptor) {
    // A name that is already taken is accepted if this descriptor itself carries it. With a
    // producer "relu", an output tensor already named "relu" passes, while "relu" on some other
    // tensor fails.
    const bool held = names.count(name) != 0;
    INFERIUM_CHECK(!held || descriptor.names().count(name) != 0, operation_name_collision, ": ", name);
    // The null descriptor is enough here, because from this point on the map is just asked whether
    // a name is present.
    if (!held) names.emplace(name, nullptr);
    descriptor.add_names({name});
  };
  // The producers are read before the build below puts conversions in, so an output gets the name
  // of the node that computes it and not of a conversion. Output 1 of a two-output "split" becomes
  // "split.1".
  for (const auto& result : m->results()) {
    add_operation_name(
        port_output_name(graph::output_port(result->input_source_node(0), result->input_source(0).index())),
        result->output_descriptor(0));
  }
  for (const auto& parameter : m->parameters()) {
    add_operation_name(parameter->given_name(), parameter->output_descriptor(0));
  }
  m = transformations::preprocess_builder_build(*builder);
}

}  // namespace inferium::dispatcher
