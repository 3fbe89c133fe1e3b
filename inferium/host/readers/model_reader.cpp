/*
 * Supplies the behaviour that readers and source models inherit for the virtual methods they do
 * not override. Place queries answer with nothing, while edits, shape and element type lookups and
 * conversions end in a reader_unimplemented_error carrying one of the texts below. normalize and
 * add_addon return quietly instead. The defaults neither look at their arguments nor keep state,
 * so they can be called in any order.
 */
#include "inferium/host/readers/model_reader.hpp"

#include "inferium/host/readers/reader_errors.hpp"

namespace inferium::host {

namespace {
// These texts become the message part of the error, so each is a phrase for the operation that was
// attempted, not a full sentence.
constexpr const char* rename_tensor_text = "renaming a tensor";
constexpr const char* add_tensor_name_text = "adding a tensor name";
constexpr const char* rename_operation_text = "renaming an operation";
constexpr const char* release_tensor_name_text = "releasing a tensor name";
constexpr const char* release_operation_name_text = "releasing an operation name";
constexpr const char* name_dimension_text = "naming a dimension";
constexpr const char* cut_as_input_text = "cutting the model at a new input";
constexpr const char* cut_as_output_text = "cutting the model at a new output";
constexpr const char* add_output_text = "adding an output";
constexpr const char* remove_output_text = "removing an output";
constexpr const char* replace_outputs_text = "replacing the outputs";
constexpr const char* replace_inputs_text = "replacing the inputs";
constexpr const char* extract_part_text = "extracting a part of the model";
constexpr const char* set_shape_text = "setting a shape";
constexpr const char* shape_text = "reading a shape";
constexpr const char* set_element_type_text = "setting an element type";
constexpr const char* element_type_text = "reading an element type";
constexpr const char* set_value_text = "setting a value";
constexpr const char* set_partial_value_text = "setting value bounds";
constexpr const char* convert_text = "converting a model";
constexpr const char* convert_partially_text = "converting a model partially";
constexpr const char* decode_text = "decoding a model";
}  // namespace

// The destructors are defined here, not in the header, because each is its class's first
// non-inline virtual function that is not pure. Under the Itanium C++ ABI that places the vtable
// and type information in this one object file, which reader libraries then share instead of
// emitting their own copies.
reader_addon::~reader_addon() = default;
source_place::~source_place() = default;
source_model::~source_model() = default;
model_reader::~model_reader() = default;

// An empty list can mean a model without inputs or a reader that does not override the query;
// callers cannot tell the two apart from the result.
source_place_list source_model::inputs() const { return {}; }
source_place_list source_model::outputs() const { return {}; }
// Callers must test the returned pointer before using it, since the default gives an empty one for
// whatever name is asked.
source_place_ptr source_model::tensor_place(const std::string&) const { return {}; }
source_place_ptr source_model::operation_place(const std::string&) const { return {}; }
source_place_ptr source_model::operation_input_place(const std::string&, std::size_t) const { return {}; }
source_place_ptr source_model::operation_output_place(const std::string&, std::size_t) const { return {}; }
source_place_ptr source_model::tensor_place_by_index(std::size_t) const { return {}; }

// The macro expands in this body, so the error reports this file and line, not the place that
// called rename_tensor. The place pointer is never dereferenced, so an empty one gives the same
// error.
void source_model::rename_tensor(const source_place_ptr&, const std::string&) {
  INFERIUM_READER_UNIMPLEMENTED(rename_tensor_text);
}
void source_model::add_tensor_name(const source_place_ptr&, const std::string&) {
  INFERIUM_READER_UNIMPLEMENTED(add_tensor_name_text);
}
void source_model::rename_operation(const source_place_ptr&, const std::string&) {
  INFERIUM_READER_UNIMPLEMENTED(rename_operation_text);
}
void source_model::release_tensor_name(const std::string&) {
  INFERIUM_READER_UNIMPLEMENTED(release_tensor_name_text);
}
void source_model::release_operation_name(const std::string&) {
  INFERIUM_READER_UNIMPLEMENTED(release_operation_name_text);
}
void source_model::name_dimension(const source_place_ptr&, std::size_t, const std::string&) {
  INFERIUM_READER_UNIMPLEMENTED(name_dimension_text);
}
// No return statement is needed: the macro calls a function marked [[noreturn]], so control cannot
// reach the end of this non-void method.
source_place_ptr source_model::cut_as_input(const source_place_ptr&, const std::string&) {
  INFERIUM_READER_UNIMPLEMENTED(cut_as_input_text);
}
source_place_ptr source_model::cut_as_output(const source_place_ptr&, const std::string&) {
  INFERIUM_READER_UNIMPLEMENTED(cut_as_output_text);
}
source_place_ptr source_model::add_output(const source_place_ptr&) {
  INFERIUM_READER_UNIMPLEMENTED(add_output_text);
}
void source_model::remove_output(const source_place_ptr&) {
  INFERIUM_READER_UNIMPLEMENTED(remove_output_text);
}
void source_model::replace_outputs(const source_place_list&) {
  INFERIUM_READER_UNIMPLEMENTED(replace_outputs_text);
}
void source_model::replace_inputs(const source_place_list&) {
  INFERIUM_READER_UNIMPLEMENTED(replace_inputs_text);
}
void source_model::extract_part(const source_place_list&, const source_place_list&) {
  INFERIUM_READER_UNIMPLEMENTED(extract_part_text);
}
void source_model::set_shape(const source_place_ptr&, const core::partial_shape&) {
  INFERIUM_READER_UNIMPLEMENTED(set_shape_text);
}
// Raises although it only reads, unlike inputs() or tensor_place(), so code that merely inspects a
// model must be ready for the exception here and in element_type().
core::partial_shape source_model::shape(const source_place_ptr&) const {
  INFERIUM_READER_UNIMPLEMENTED(shape_text);
}
void source_model::set_element_type(const source_place_ptr&, core::element_type) {
  INFERIUM_READER_UNIMPLEMENTED(set_element_type_text);
}
core::element_type source_model::element_type(const source_place_ptr&) const {
  INFERIUM_READER_UNIMPLEMENTED(element_type_text);
}
// The pointer comes without a size or type, so an override has to learn both elsewhere, for
// instance from the place.
void source_model::set_value(const source_place_ptr&, const void*) {
  INFERIUM_READER_UNIMPLEMENTED(set_value_text);
}
void source_model::set_partial_value(const source_place_ptr&, const void*, const void*) {
  INFERIUM_READER_UNIMPLEMENTED(set_partial_value_text);
}

// Shares its text with convert(), so only the line number in the error tells which of the two was
// called.
void model_reader::convert_into(const model_ptr&) const { INFERIUM_READER_UNIMPLEMENTED(convert_text); }
model_ptr model_reader::convert(const source_model_ptr&) const {
  INFERIUM_READER_UNIMPLEMENTED(convert_text);
}
model_ptr model_reader::convert_partially(const source_model_ptr&) const {
  INFERIUM_READER_UNIMPLEMENTED(convert_partially_text);
}
model_ptr model_reader::decode(const source_model_ptr&) const { INFERIUM_READER_UNIMPLEMENTED(decode_text); }
// Doing nothing leaves the model as it was converted, so callers may run this step on readers that
// have no normal form to apply.
void model_reader::normalize(const model_ptr&) const {}
// The add-on is dropped without a sign to the caller, and no reference to it is kept.
void model_reader::add_addon(const reader_addon_ptr&) {}

}  // namespace inferium::host
