#pragma once
// The executable model as the back-end's inference requests see it: the model's output and input
// port lists, the compiled graph it runs and its own option values. The device plugin's
// executable model implements it.

#include <memory>
#include <vector>

#include "inferium/graph/output_port.hpp"
#include "inferium/level_zero/compiled_graph.hpp"
#include "inferium/level_zero/request_options.hpp"

namespace inferium::level_zero {

class device_executable_model {
 public:
  virtual ~device_executable_model() = default;
  // Both lists are owned by the model and live as long as it does.
  virtual const std::vector<graph::const_output_port>& outputs() const = 0;
  virtual const std::vector<graph::const_output_port>& inputs() const = 0;
  virtual std::shared_ptr<compiled_graph_base> compiled_graph() const = 0;
  virtual const request_options& model_options() const = 0;
};

}  // namespace inferium::level_zero
