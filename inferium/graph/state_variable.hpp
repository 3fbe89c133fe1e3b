#pragma once
// Shared descriptions of model state, the interface of nodes that read or write one, and the
// node class that models keep as sinks.

#include <memory>
#include <string>

#include "inferium/core/element_type.hpp"
#include "inferium/core/export.hpp"
#include "inferium/core/partial_shape.hpp"
#include "inferium/graph/node_base.hpp"

namespace inferium::graph {

struct INFERIUM_API state_variable {
  core::partial_shape shape;
  core::element_type type;
  std::string identifier;
};

class INFERIUM_API state_access_interface {
 public:
  virtual ~state_access_interface() = default;
  virtual std::shared_ptr<state_variable> state_access_variable() const = 0;
  virtual void state_access_set_variable(std::shared_ptr<state_variable> variable) = 0;
  virtual std::string state_access_identifier() const = 0;
};

// Terminal nodes that stay in a model although no result reads them.
class INFERIUM_API sink_node : public node_base {
 public:
  using node_base::node_base;
};

}  // namespace inferium::graph
