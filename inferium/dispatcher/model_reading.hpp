#pragma once
// Reading models through the model readers: the parameter lists handed to the reader registry for
// a model file, a model text with a weights tensor, or a model block with a weights block; the
// hand-over of the dispatcher's extensions to the chosen reader; and the fix-ups that bring
// models of the legacy description version 10 into the engine's usual form.

#include <memory>
#include <string>
#include <vector>

#include "inferium/core/any_value.hpp"
#include "inferium/core/tensor.hpp"
#include "inferium/dispatcher/extension.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/host/files/aligned_buffer.hpp"
#include "inferium/host/readers/model_reader.hpp"

namespace inferium::dispatcher {

using model_ptr = std::shared_ptr<graph::model>;

// Runtime-attribute key of a model's description version.
inline constexpr const char* model_version_attribute = "version";
inline constexpr std::int64_t legacy_model_version = 10;

// A block over a tensor's data that keeps the tensor alive as long as the block lives.
class shared_tensor_buffer final : public host::aligned_buffer {
 public:
  explicit shared_tensor_buffer(core::tensor_handle tensor);
  ~shared_tensor_buffer() override;

 private:
  core::tensor_handle tensor_;
};

// An extension handed to readers: the extension object itself, for readers that know its class.
class extension_reader_addon final : public host::reader_addon {
 public:
  explicit extension_reader_addon(extension_ptr extension) : extension_(std::move(extension)) {}
  const extension_ptr& extension() const { return extension_; }

 private:
  extension_ptr extension_;
};

// The add-on under which an extension reaches a reader: an extension that is a reader add-on
// itself (inside its library wrapper or not) is handed as it is, any other one wrapped.
host::reader_addon_ptr reader_addon_for_extension(const extension_ptr& extension);

// P := [model path as UTF-16, (weights path as UTF-16), memory-mapping flag].
std::vector<core::any_value> file_reader_inputs(const std::string& model_path,
                                                const std::string& weights_path, bool memory_mapping);

model_ptr load_model_from_file(const std::string& model_path, const std::string& weights_path,
                               const extension_list& extensions, bool memory_mapping);
model_ptr load_model_from_text(const std::string& model_text, const core::tensor_handle& weights,
                               const extension_list& extensions);
model_ptr load_model_from_buffers(const std::shared_ptr<host::aligned_buffer>& model_buffer,
                                  const std::shared_ptr<host::aligned_buffer>& weights_buffer,
                                  const extension_list& extensions);

// Legacy models (version attribute 10): operation names become tensor names of the graph inputs
// and outputs. `skip_element_types` leaves the boundary element types as they are.
void apply_legacy_version_fixups(model_ptr& m, bool skip_element_types);

}  // namespace inferium::dispatcher
