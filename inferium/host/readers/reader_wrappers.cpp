/*
 * Puts a forwarding layer between callers and a concrete model reader. A source model loaded
 * through a reader handle comes back wrapped with the same shared data, and the conversions take
 * that wrapper off again before the implementation sees it. Models returned by the three
 * converting calls then pass through a registered routine that receives the shared data, so that
 * routine has to be registered before the first conversion. Both handle classes declare the shared
 * data before the implementation, so destruction releases the implementation first and the data
 * that holds the library last.
 */
#include "inferium/host/readers/reader_wrappers.hpp"

#include <atomic>
#include <fstream>

#include "inferium/core/errors.hpp"
#include "inferium/host/files/file_utils.hpp"
#include "inferium/host/readers/reader_errors.hpp"

namespace inferium::host {

namespace {

constexpr const char* convert_text = "the reader has no implementation to convert the model";
constexpr const char* convert_partially_text =
    "the reader has no implementation to convert the model partially";
constexpr const char* decode_text = "the reader has no implementation to decode the model";
constexpr const char* normalize_text = "the reader has no implementation to normalize the model";
constexpr const char* load_text = "the reader has no implementation to load the model";
constexpr const char* no_shared_data_text = "the reader handle has no shared data";
constexpr const char* path_condition = "path names a folder or a readable file";
// The leading space separates this text from the reader's name put before it, and the quote opened
// here is closed by the last message part in reader_validate_path.
constexpr const char* path_message_text = " cannot read the path \"";

// True when the file opens for reading.
bool file_opens(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return in.good();
}

}  // namespace

source_model_ptr model_reader_handle::unwrap(const source_model_ptr& source) {
  // Only one wrapper is taken off. A null pointer fails the cast and is returned as it came, as is
  // a source model that was never wrapped.
  auto handle = std::dynamic_pointer_cast<source_model_handle>(source);
  return handle ? handle->implementation() : source;
}

void model_reader_handle::convert_into(const model_ptr& model) const {
  if (!implementation_) INFERIUM_READER_UNIMPLEMENTED(convert_text);
  // This form fills the caller's own model in place, so there is no new model to pass to the
  // rebuilder.
  implementation_->convert_into(model);
}

namespace {
// Atomic because registration and conversions may run on different threads. It stays null until
// the first registration, and a later registration replaces the earlier one.
std::atomic<reader_model_rebuilder> registered_rebuilder{nullptr};
}  // namespace

void set_reader_model_rebuilder(reader_model_rebuilder rebuilder) { registered_rebuilder.store(rebuilder); }

model_ptr reader_rebuild_model(const model_ptr& converted, const reader_shared_data_ptr& shared) {
  // The pointer is loaded once into a local, so the value that passes the check is the value that
  // gets called, even if another thread registers a routine in between.
  const reader_model_rebuilder rebuilder = registered_rebuilder.load();
  INFERIUM_CHECK(rebuilder != nullptr, "no model rebuilder is registered");
  return rebuilder(converted, shared);
}

model_ptr model_reader_handle::convert(const source_model_ptr& source) const {
  if (!implementation_) INFERIUM_READER_UNIMPLEMENTED(convert_text);
  // The implementation gets its own source model back, not the handle, since it may depend on its
  // concrete type. The conversion runs to its end before the rebuilder is looked up, so a missing
  // rebuilder shows only after that work is done.
  return reader_rebuild_model(implementation_->convert(unwrap(source)), shared_);
}

model_ptr model_reader_handle::convert_partially(const source_model_ptr& source) const {
  if (!implementation_) INFERIUM_READER_UNIMPLEMENTED(convert_partially_text);
  return reader_rebuild_model(implementation_->convert_partially(unwrap(source)), shared_);
}

model_ptr model_reader_handle::decode(const source_model_ptr& source) const {
  if (!implementation_) INFERIUM_READER_UNIMPLEMENTED(decode_text);
  return reader_rebuild_model(implementation_->decode(unwrap(source)), shared_);
}

void model_reader_handle::normalize(const model_ptr& model) const {
  if (!implementation_) INFERIUM_READER_UNIMPLEMENTED(normalize_text);
  implementation_->normalize(model);
}

std::string model_reader_handle::name() const {
  return implementation_ ? implementation_->name() : std::string();
}

void model_reader_handle::add_addon(const reader_addon_ptr& addon) {
  // This return precedes the shared data check, so a default-constructed handle ignores add-ons
  // instead of failing. With an implementation set, shared data is a precondition.
  if (!implementation_) return;
  INFERIUM_CHECK(shared_ != nullptr, no_shared_data_text);
  // The list is extended before the implementation is told, so an add-on stays held here even if
  // the next call throws. Duplicates are not filtered: adding the same one twice stores and
  // forwards it twice.
  shared_->addons.push_back(addon);
  implementation_->add_addon(addon);
}

bool model_reader_handle::accepts(const std::vector<core::any_value>& input) const {
  return implementation_ ? implementation_->accepts(input) : false;
}

source_model_ptr model_reader_handle::load(const std::vector<core::any_value>& input) const {
  if (!implementation_) INFERIUM_READER_UNIMPLEMENTED(load_text);
  // The result is wrapped without being looked at. If the implementation returns null, the caller
  // still receives a non-null handle, whose queries answer empty and whose edits take the base
  // class's path.
  return std::make_shared<source_model_handle>(shared_, implementation_->load(input));
}

void model_reader_handle::reader_add_addons(const std::vector<reader_addon_ptr>& addons) {
  // Add-ons are passed on in list order; if one throws, those before it remain added.
  for (const reader_addon_ptr& addon : addons) add_addon(addon);
}

void model_reader_handle::reader_validate_path(const std::string& path) const {
  // The folder test runs first, so a folder is accepted without an attempt to open it as a file.
  if (is_directory(path) || file_opens(path)) return;
  throw_reader_failure(__FILE__, __LINE__, path_condition, core::empty_error_context,
                       core::message_parts(name(), path_message_text, path, '"'));
}

void model_reader_handle::reader_validate_path(const wide_string& path) const {
  reader_validate_path(wide_to_utf8(path));
}

// Queries answer empty without an implementation; the base class's edits raise the reader's
// unimplemented error, so the handle falls back on them.
source_place_list source_model_handle::inputs() const {
  // Places are handed out as the implementation made them, without a wrapper, so the editing
  // methods below can pass them straight back to it.
  return implementation_ ? implementation_->inputs() : source_place_list();
}
source_place_list source_model_handle::outputs() const {
  return implementation_ ? implementation_->outputs() : source_place_list();
}
source_place_ptr source_model_handle::tensor_place(const std::string& name) const {
  return implementation_ ? implementation_->tensor_place(name) : nullptr;
}
source_place_ptr source_model_handle::operation_place(const std::string& name) const {
  return implementation_ ? implementation_->operation_place(name) : nullptr;
}
source_place_ptr source_model_handle::operation_input_place(const std::string& operation,
                                                            std::size_t index) const {
  return implementation_ ? implementation_->operation_input_place(operation, index) : nullptr;
}
source_place_ptr source_model_handle::operation_output_place(const std::string& operation,
                                                             std::size_t index) const {
  return implementation_ ? implementation_->operation_output_place(operation, index) : nullptr;
}
source_place_ptr source_model_handle::tensor_place_by_index(std::size_t index) const {
  return implementation_ ? implementation_->tensor_place_by_index(index) : nullptr;
}

// The base call is qualified to switch off virtual dispatch; unqualified, it would enter the same
// override again without end. The argument text appears twice, but only the chosen branch is
// evaluated. For example, shape(place) becomes implementation_->shape(place) or
// source_model::shape(place). Returning the conditional also works in the void methods, because
// both branches are then void expressions.
#define INFERIUM_FORWARD_OR_BASE(call) return implementation_ ? implementation_->call : source_model::call

void source_model_handle::rename_tensor(const source_place_ptr& tensor, const std::string& name) {
  INFERIUM_FORWARD_OR_BASE(rename_tensor(tensor, name));
}
void source_model_handle::add_tensor_name(const source_place_ptr& tensor, const std::string& name) {
  INFERIUM_FORWARD_OR_BASE(add_tensor_name(tensor, name));
}
void source_model_handle::rename_operation(const source_place_ptr& operation, const std::string& name) {
  INFERIUM_FORWARD_OR_BASE(rename_operation(operation, name));
}
void source_model_handle::release_tensor_name(const std::string& name) {
  INFERIUM_FORWARD_OR_BASE(release_tensor_name(name));
}
void source_model_handle::release_operation_name(const std::string& name) {
  INFERIUM_FORWARD_OR_BASE(release_operation_name(name));
}
void source_model_handle::name_dimension(const source_place_ptr& place, std::size_t axis,
                                         const std::string& name) {
  INFERIUM_FORWARD_OR_BASE(name_dimension(place, axis, name));
}
source_place_ptr source_model_handle::cut_as_input(const source_place_ptr& place, const std::string& name) {
  INFERIUM_FORWARD_OR_BASE(cut_as_input(place, name));
}
source_place_ptr source_model_handle::cut_as_output(const source_place_ptr& place, const std::string& name) {
  INFERIUM_FORWARD_OR_BASE(cut_as_output(place, name));
}
source_place_ptr source_model_handle::add_output(const source_place_ptr& place) {
  INFERIUM_FORWARD_OR_BASE(add_output(place));
}
void source_model_handle::remove_output(const source_place_ptr& place) {
  INFERIUM_FORWARD_OR_BASE(remove_output(place));
}
void source_model_handle::replace_outputs(const source_place_list& outputs) {
  INFERIUM_FORWARD_OR_BASE(replace_outputs(outputs));
}
void source_model_handle::replace_inputs(const source_place_list& inputs) {
  INFERIUM_FORWARD_OR_BASE(replace_inputs(inputs));
}
void source_model_handle::extract_part(const source_place_list& inputs, const source_place_list& outputs) {
  INFERIUM_FORWARD_OR_BASE(extract_part(inputs, outputs));
}
void source_model_handle::set_shape(const source_place_ptr& place, const core::partial_shape& shape) {
  INFERIUM_FORWARD_OR_BASE(set_shape(place, shape));
}
core::partial_shape source_model_handle::shape(const source_place_ptr& place) const {
  INFERIUM_FORWARD_OR_BASE(shape(place));
}
void source_model_handle::set_element_type(const source_place_ptr& place, core::element_type type) {
  INFERIUM_FORWARD_OR_BASE(set_element_type(place, type));
}
core::element_type source_model_handle::element_type(const source_place_ptr& place) const {
  INFERIUM_FORWARD_OR_BASE(element_type(place));
}
void source_model_handle::set_value(const source_place_ptr& place, const void* data) {
  // No size travels with the pointer, and the handle forwards it without reading the bytes.
  INFERIUM_FORWARD_OR_BASE(set_value(place, data));
}
void source_model_handle::set_partial_value(const source_place_ptr& place, const void* minimum,
                                            const void* maximum) {
  INFERIUM_FORWARD_OR_BASE(set_partial_value(place, minimum, maximum));
}

#undef INFERIUM_FORWARD_OR_BASE

}  // namespace inferium::host
