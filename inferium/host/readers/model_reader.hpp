#pragma once
// The interfaces that model readers implement: a reader turns a described input (a list of
// values, such as a path) into a source model in its own representation and converts that into
// the engine's model. Readers live in the engine or in reader libraries of their own.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "inferium/core/any_value.hpp"
#include "inferium/core/element_type.hpp"
#include "inferium/core/export.hpp"
#include "inferium/core/partial_shape.hpp"

namespace inferium::graph {
class model;
}

namespace inferium::host {

using model_ptr = std::shared_ptr<graph::model>;

// An object handed to a reader to extend what it understands (for example operation
// translations of the caller's own); the reader decides what it accepts.
class INFERIUM_API reader_addon {
 public:
  virtual ~reader_addon();
};
using reader_addon_ptr = std::shared_ptr<reader_addon>;

// A location in a source model: a tensor, an operation or one of its ports.
class INFERIUM_API source_place {
 public:
  virtual ~source_place();
  virtual std::vector<std::string> names() const = 0;
};
using source_place_ptr = std::shared_ptr<source_place>;
using source_place_list = std::vector<source_place_ptr>;

// A model as its reader loaded it, before conversion. By default the queries answer empty lists
// and pointers and the edits raise the reader's unimplemented error; readers override what they
// support.
class INFERIUM_API source_model {
 public:
  virtual ~source_model();

  virtual source_place_list inputs() const;
  virtual source_place_list outputs() const;
  virtual source_place_ptr tensor_place(const std::string& name) const;
  virtual source_place_ptr operation_place(const std::string& name) const;
  virtual source_place_ptr operation_input_place(const std::string& operation, std::size_t index) const;
  virtual source_place_ptr operation_output_place(const std::string& operation, std::size_t index) const;
  virtual source_place_ptr tensor_place_by_index(std::size_t index) const;

  virtual void rename_tensor(const source_place_ptr& tensor, const std::string& name);
  virtual void add_tensor_name(const source_place_ptr& tensor, const std::string& name);
  virtual void rename_operation(const source_place_ptr& operation, const std::string& name);
  virtual void release_tensor_name(const std::string& name);
  virtual void release_operation_name(const std::string& name);
  virtual void name_dimension(const source_place_ptr& place, std::size_t axis, const std::string& name);
  virtual source_place_ptr cut_as_input(const source_place_ptr& place, const std::string& name);
  virtual source_place_ptr cut_as_output(const source_place_ptr& place, const std::string& name);
  virtual source_place_ptr add_output(const source_place_ptr& place);
  virtual void remove_output(const source_place_ptr& place);
  virtual void replace_outputs(const source_place_list& outputs);
  virtual void replace_inputs(const source_place_list& inputs);
  virtual void extract_part(const source_place_list& inputs, const source_place_list& outputs);
  virtual void set_shape(const source_place_ptr& place, const core::partial_shape& shape);
  virtual core::partial_shape shape(const source_place_ptr& place) const;
  virtual void set_element_type(const source_place_ptr& place, core::element_type type);
  virtual core::element_type element_type(const source_place_ptr& place) const;
  virtual void set_value(const source_place_ptr& place, const void* data);
  virtual void set_partial_value(const source_place_ptr& place, const void* minimum, const void* maximum);
};
using source_model_ptr = std::shared_ptr<source_model>;

// A model reader. By default the conversions raise the unimplemented error, `normalize` and
// `add_addon` do nothing. The three conversions differ in how much they finish: `convert` gives a
// complete model, `convert_partially` keeps what it cannot translate as placeholders, `decode`
// only builds the reader's own operations for later conversion.
class INFERIUM_API model_reader {
 public:
  virtual ~model_reader();

  // Converts into a model the caller already has (completes a decoded model).
  virtual void convert_into(const model_ptr& model) const;
  virtual model_ptr convert(const source_model_ptr& source) const;
  virtual model_ptr convert_partially(const source_model_ptr& source) const;
  virtual model_ptr decode(const source_model_ptr& source) const;
  // Brings a converted model into the engine's usual form.
  virtual void normalize(const model_ptr& model) const;
  virtual std::string name() const = 0;
  virtual void add_addon(const reader_addon_ptr& addon);
  // Whether this reader reads the described input.
  virtual bool accepts(const std::vector<core::any_value>& input) const = 0;
  virtual source_model_ptr load(const std::vector<core::any_value>& input) const = 0;
};
using model_reader_ptr = std::shared_ptr<model_reader>;

}  // namespace inferium::host
