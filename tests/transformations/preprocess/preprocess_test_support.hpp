#pragma once
// Small helpers of the preprocessing tests: ports of fresh graph inputs, a check-failure
// expectation that matches part of the message, and reading a node's integer constant input.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "inferium/core/errors.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/constant_read.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/transformations/preprocess/preprocess_step_list.hpp"

namespace inferium::transformations::preprocess_testing {

inline graph::output_port input_port_of(core::element_type type, const char* shape) {
  return graph::make_graph_input_node(type, core::partial_shape_from_text(shape))->output_port(0);
}

inline void expect_check_failure(const std::function<void()>& action, const std::string& part) {
  try {
    action();
    ADD_FAILURE() << "no error; expected one with: " << part;
  } catch (const core::check_failure_error& e) {
    EXPECT_NE(std::string(e.what()).find(part), std::string::npos) << e.what();
  } catch (const std::exception& e) {
    ADD_FAILURE() << "not a check failure: " << e.what();
  }
}

// The values of the constant that feeds input `i` of the port's node.
inline std::vector<std::int64_t> constant_input_values(const graph::output_port& port, std::uint64_t i) {
  auto constant = std::dynamic_pointer_cast<graph::constant_node>(port.node()->input_source_node(i));
  EXPECT_NE(constant, nullptr);
  if (!constant) return {};
  return graph::constant_values_as_vector<std::int64_t>(*constant);
}

template <typename Node>
std::shared_ptr<Node> node_as(const graph::output_port& port) {
  return std::dynamic_pointer_cast<Node>(port.node_shared());
}

inline std::shared_ptr<graph::model> no_model() { return nullptr; }

}  // namespace inferium::transformations::preprocess_testing
