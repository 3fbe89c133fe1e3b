#pragma once
// Wrappers through which the engine hands out model readers and the source models they load.
// Both forward every call to the wrapped implementation and keep the reader's library loaded
// (through the shared data) as long as any wrapper, source model or converted model exists.

#include <memory>
#include <string>
#include <vector>

#include "inferium/host/readers/model_reader.hpp"
#include "inferium/host/libraries/shared_library.hpp"
#include "inferium/host/files/utf_codec.hpp"

namespace inferium::host {

// What every wrapper of one reader instance shares.
struct reader_shared_data {
  // Empty for a built-in reader.
  shared_library_handle library;
  std::vector<reader_addon_ptr> addons;
};
using reader_shared_data_ptr = std::shared_ptr<reader_shared_data>;

class model_reader_handle final : public model_reader {
 public:
  model_reader_handle() = default;
  model_reader_handle(reader_shared_data_ptr shared, model_reader_ptr implementation)
      : shared_(std::move(shared)), implementation_(std::move(implementation)) {}

  void convert_into(const model_ptr& model) const override;
  model_ptr convert(const source_model_ptr& source) const override;
  model_ptr convert_partially(const source_model_ptr& source) const override;
  model_ptr decode(const source_model_ptr& source) const override;
  void normalize(const model_ptr& model) const override;
  // The implementation's name; empty without one.
  std::string name() const override;
  // Keeps the add-on in the shared data and hands it to the implementation; nothing happens
  // without an implementation.
  void add_addon(const reader_addon_ptr& addon) override;
  // False without an implementation.
  bool accepts(const std::vector<core::any_value>& input) const override;
  // The implementation's source model, wrapped with this handle's shared data.
  source_model_ptr load(const std::vector<core::any_value>& input) const override;

  void reader_add_addons(const std::vector<reader_addon_ptr>& addons);
  // Accepts a path that names a folder or a file that opens for reading; raises the reader
  // failure error naming the path otherwise.
  void reader_validate_path(const std::string& path) const;
  void reader_validate_path(const wide_string& path) const;

  const reader_shared_data_ptr& shared_data() const { return shared_; }
  void set_shared_data(reader_shared_data_ptr shared) { shared_ = std::move(shared); }
  const model_reader_ptr& implementation() const { return implementation_; }
  void set_implementation(model_reader_ptr implementation) { implementation_ = std::move(implementation); }

 private:
  // The source model that the implementation gave, out of its wrapper.
  static source_model_ptr unwrap(const source_model_ptr& source);

  reader_shared_data_ptr shared_;
  model_reader_ptr implementation_;
  // Objects released with the handle.
  std::vector<std::shared_ptr<void>> kept_;
};

class source_model_handle final : public source_model {
 public:
  source_model_handle(reader_shared_data_ptr shared, source_model_ptr implementation)
      : shared_(std::move(shared)), implementation_(std::move(implementation)) {}

  source_place_list inputs() const override;
  source_place_list outputs() const override;
  source_place_ptr tensor_place(const std::string& name) const override;
  source_place_ptr operation_place(const std::string& name) const override;
  source_place_ptr operation_input_place(const std::string& operation, std::size_t index) const override;
  source_place_ptr operation_output_place(const std::string& operation, std::size_t index) const override;
  source_place_ptr tensor_place_by_index(std::size_t index) const override;

  void rename_tensor(const source_place_ptr& tensor, const std::string& name) override;
  void add_tensor_name(const source_place_ptr& tensor, const std::string& name) override;
  void rename_operation(const source_place_ptr& operation, const std::string& name) override;
  void release_tensor_name(const std::string& name) override;
  void release_operation_name(const std::string& name) override;
  void name_dimension(const source_place_ptr& place, std::size_t axis, const std::string& name) override;
  source_place_ptr cut_as_input(const source_place_ptr& place, const std::string& name) override;
  source_place_ptr cut_as_output(const source_place_ptr& place, const std::string& name) override;
  source_place_ptr add_output(const source_place_ptr& place) override;
  void remove_output(const source_place_ptr& place) override;
  void replace_outputs(const source_place_list& outputs) override;
  void replace_inputs(const source_place_list& inputs) override;
  void extract_part(const source_place_list& inputs, const source_place_list& outputs) override;
  void set_shape(const source_place_ptr& place, const core::partial_shape& shape) override;
  core::partial_shape shape(const source_place_ptr& place) const override;
  void set_element_type(const source_place_ptr& place, core::element_type type) override;
  core::element_type element_type(const source_place_ptr& place) const override;
  void set_value(const source_place_ptr& place, const void* data) override;
  void set_partial_value(const source_place_ptr& place, const void* minimum, const void* maximum) override;

  const reader_shared_data_ptr& shared_data() const { return shared_; }
  const source_model_ptr& implementation() const { return implementation_; }

 private:
  reader_shared_data_ptr shared_;
  source_model_ptr implementation_;
};

// A new model made from the converted model's parts, holding the shared data so that the
// reader's library outlives it, with a copy of the converted model's runtime attributes. Building
// a model needs the model container, which lives above the host services: the graph layer
// registers the routine when the library loads (graph/reader_model_rebuild.cpp).
using reader_model_rebuilder = model_ptr (*)(const model_ptr& converted,
                                             const reader_shared_data_ptr& shared);
void set_reader_model_rebuilder(reader_model_rebuilder rebuilder);
model_ptr reader_rebuild_model(const model_ptr& converted, const reader_shared_data_ptr& shared);

}  // namespace inferium::host
