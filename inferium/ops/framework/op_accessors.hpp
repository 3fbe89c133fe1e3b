#pragma once
// The parts that operation classes owning body models or holding a state variable add behind
// their node part, with the accessors of their bodies, port-description lists and variable.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "inferium/core/export.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/state_variable.hpp"

namespace inferium::ops {

// Port descriptions of body-owning operations: which operation input feeds which body parameter,
// and which body result feeds which operation output. Defined with the body-owning operations.
class input_description;
class output_description;

using body_model_ptr = std::shared_ptr<graph::model>;
using input_description_list = std::vector<std::shared_ptr<input_description>>;
using output_description_list = std::vector<std::shared_ptr<output_description>>;

// Bodies and, per body, the lists of input and output descriptions. An index outside the body
// list is a check failure rather than a read past its end.
class INFERIUM_API body_owner_part {
 public:
  // `body_count` empty bodies, each with empty description lists.
  explicit body_owner_part(std::uint64_t body_count);
  virtual ~body_owner_part() = default;

  virtual body_model_ptr& body(std::uint64_t index);
  virtual const body_model_ptr& body(std::uint64_t index) const;
  body_model_ptr& first_body() { return body(0); }
  const body_model_ptr& first_body() const { return body(0); }
  // The body at `index` shares `model`; the model it held before is released.
  virtual void set_body(std::int32_t index, const body_model_ptr& model);
  void set_first_body(const body_model_ptr& model) { set_body(0, model); }

  std::uint64_t body_count() const { return bodies_.size(); }
  std::uint64_t input_description_count() const { return input_descriptions_.size(); }
  std::uint64_t output_description_count() const { return output_descriptions_.size(); }

  std::vector<body_model_ptr>& bodies() { return bodies_; }
  const std::vector<body_model_ptr>& bodies() const { return bodies_; }
  std::vector<input_description_list>& input_descriptions() { return input_descriptions_; }
  const std::vector<input_description_list>& input_descriptions() const { return input_descriptions_; }
  std::vector<output_description_list>& output_descriptions() { return output_descriptions_; }
  const std::vector<output_description_list>& output_descriptions() const { return output_descriptions_; }

 private:
  std::vector<body_model_ptr> bodies_;
  std::vector<input_description_list> input_descriptions_;
  std::vector<output_description_list> output_descriptions_;
};

// The shared state variable of the operations that read or write one; empty until set.
class INFERIUM_API variable_holder_part : public graph::state_access_interface {
 public:
  variable_holder_part() = default;
  explicit variable_holder_part(std::shared_ptr<graph::state_variable> variable)
      : variable_(std::move(variable)) {}

  // A copy of the held pointer, possibly empty.
  std::shared_ptr<graph::state_variable> variable() const { return variable_; }
  void set_variable(std::shared_ptr<graph::state_variable> variable) { variable_ = std::move(variable); }
  // The id text of the held variable; a check failure when none is held.
  std::string variable_id() const;
  // Renames the held variable itself, so every holder of it sees the new id; a check failure
  // when none is held.
  virtual void set_variable_id(const std::string& id);

  std::shared_ptr<graph::state_variable> state_access_variable() const override { return variable(); }
  void state_access_set_variable(std::shared_ptr<graph::state_variable> variable) override {
    set_variable(std::move(variable));
  }
  std::string state_access_identifier() const override { return variable_id(); }

 private:
  std::shared_ptr<graph::state_variable> variable_;
};

// The same for the first version of those operations, which also name their variable by an id
// text of their own.
class INFERIUM_API variable_holder_with_id_part : public variable_holder_part {
 public:
  variable_holder_with_id_part() = default;
  explicit variable_holder_with_id_part(const std::string& id) : stored_id_(id) {}

  std::string stored_id() const { return stored_id_; }
  void set_stored_id(const std::string& id) { stored_id_ = id; }
  // Renames the held variable and keeps the stored id equal to it.
  void set_variable_id(const std::string& id) override;
  // These operations name their variable by the stored id.
  std::string state_access_identifier() const override { return stored_id(); }

 private:
  std::string stored_id_;
};

}  // namespace inferium::ops
