#pragma once
// The runtime network: the inference request that runs an execution graph's program of steps.
// Every step with a compiled sub-model gets a request of its own; the network owns the tensors of
// the graph's inputs and outputs, hands them to the step requests and runs the steps in order.
// This is the part both variants share: owner_requests_network.cpp (the main variant) and
// step_requests_network.cpp (the alternative one).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "inferium/dispatcher/compiled_model_handles.hpp"
#include "inferium/host/executor/promise_task.hpp"
#include "inferium/runtime/execution_graph.hpp"
#include "inferium/runtime/infer_request_base.hpp"

namespace inferium::runtime {

using step_request_handle = dispatcher::infer_request_handle;

struct port_binding {
  core::tensor_handle tensor;
  bool owned = false;
  std::uint64_t first = 0;
  std::uint64_t second = 0;
};

struct port_less {
  bool operator()(const request_port& a, const request_port& b) const {
    return graph::output_port_less(a, b);
  }
};

struct step_port_table {
  std::map<std::uint64_t, std::uint64_t> inputs;   // graph input index -> request input slot
  std::map<std::uint64_t, std::uint64_t> outputs;  // graph output index -> request output slot
};

// The host device's name: tensors made for it are host tensors, steps on it take tensors as they are.
inline constexpr const char* host_device_name = "CPU";

// Decides per chunk of a chunked step whether the chunk runs. The default lets every chunk run.
class chunk_filter {
 public:
  virtual ~chunk_filter() = default;
  // Called once at the start of every inference.
  virtual void start_inference() {}
  // Whether the chunk [offset, offset + length) runs.
  virtual bool overlaps(std::uint64_t offset, std::uint64_t length) const;
};

class runtime_network;

// The network input that bounds the positions of interest of chunked steps: an i32 or i64 input
// of shape [n] or [1, n] under this node name. Its first run of positive values is the range.
inline constexpr const char* range_probe_input_name = "range_probe_in";

// A chunk filter that keeps the range [low, high) of the probe input, refreshed per inference.
class input_range_probe final : public chunk_filter {
 public:
  input_range_probe(runtime_network& network, std::uint64_t port_index)
      : network_(network), index_(port_index) {}
  void start_inference() override;
  // False exactly when offset + length < low or offset >= high.
  bool overlaps(std::uint64_t offset, std::uint64_t length) const override;
  std::uint64_t low() const { return low_; }
  std::uint64_t high() const { return high_; }
  std::uint64_t port_index() const { return index_; }

 private:
  runtime_network& network_;
  std::uint64_t index_ = 0;
  std::uint64_t low_ = 0;
  std::uint64_t high_ = 0;
};

// The probe over the first network input named range_probe_input_name of element type i32 or i64
// with a static shape [n] or [1, n]; empty when the network has none.
std::shared_ptr<input_range_probe> make_input_range_probe(runtime_network& network);

// Runs a step request to completion: its run, then the wait, so that a request whose run only
// starts the work is finished too.
void step_request_run(const step_request_handle& request);
// Starts a step request without waiting where its device can, else runs it to completion.
void step_request_start(const step_request_handle& request);
// Waits for a started step request; the run's error is raised here.
void step_request_wait(const step_request_handle& request);

class runtime_network : public infer_request_base, public host::blocking_request {
 public:
  // network_base_init.
  explicit runtime_network(const execution_graph_ptr& graph);
  ~runtime_network() override;

  // The host-facing request: the tensors of the graph's ports are the network's bindings.
  core::tensor_handle request_get_tensor(const request_port& port) const override;
  void request_set_tensor(const request_port& port, const core::tensor_handle& tensor) override;

  // One inference over every step of the program.
  void infer() override;

  core::tensor_handle network_make_tensor(const core::element_type& type, const core::static_shape& shape,
                                          const std::string& device_name);
  core::tensor_handle network_make_port_tensor(const request_port& port, const std::string& device_name);
  // The device the graph's own input and output tensors are made for: the program's device, or
  // the host when no step runs on this plugin's device.
  std::string network_tensor_device() const;
  virtual core::tensor_handle network_make_output_tensor(std::uint64_t i);
  void network_allocate_port_tensors();
  void network_build_step_port_tables();
  std::vector<step_request_handle> network_create_step_requests(std::uint64_t s, std::uint64_t n,
                                                                bool* remade);
  core::tensor_handle network_port_tensor(const request_port& port) const;
  void network_set_port_tensor(const request_port& port, const core::tensor_handle& tensor);
  std::uint64_t network_step_name_source(std::uint64_t i) const;
  bool network_step_off_host(std::uint64_t i) const;
  // The first step at or after a with a request of its own or an owner, wrapping round; no_step
  // when no step has either.
  std::uint64_t network_next_runnable_step(std::uint64_t a) const;
  std::pair<std::uint64_t, bool> network_current_step() const { return current_step_; }
  std::uint64_t network_step_request_count() const { return step_requests_.size(); }
  bool network_step_has_request(std::uint64_t i) const;
  // Keeps `callback` as step i's and hands it to the request of i's owner, called when each of its
  // runs ends. A request that cannot call back runs without it.
  void network_set_step_callback(std::uint64_t i, std::function<void()> callback);
  // Starts step i's own request without waiting for it; a step without a request of its own is a
  // check failure.
  void network_start_step(std::uint64_t i);
  // Passes the two arguments unchanged to step i's own request, which binds the batch of tensors
  // to its port as it sees fit (a request that takes no batches refuses them with its own error); a
  // step without a request of its own is a check failure.
  void network_forward_step_request(std::uint64_t i, const graph::const_output_port& port,
                                    const std::vector<core::tensor_handle>& tensors);
  std::vector<dispatcher::profiling_record> network_collect_profiling() const;
  // The states of every step request, in step order; a state whose handle names no library takes
  // the library of the step request it came from.
  std::vector<dispatcher::request_state_handle> network_collect_states() const;

  // Step tensor binding.
  void network_bind_step_inputs(std::uint64_t i, step_request_handle request);
  void network_bind_step_outputs(std::uint64_t i, step_request_handle request);
  void network_bind_step_stored_tensors(std::uint64_t i, step_request_handle request);
  void network_bind_step(std::uint64_t i);

  // Step tensor dumps of the steps the dump selection names: inputs before the run, outputs after
  // it, one raw file per tensor and one list file per step and direction, in the working folder.
  void network_dump_step_tensors(std::uint64_t i);
  void network_dump_step_outputs(std::uint64_t i);
  // The step a dump of step i writes the tensors of, its request and the name every dump file of
  // it starts with; empty when the dump selection does not name step i.
  struct step_dump_target {
    std::uint64_t step;
    const execution_step& owner;
    const step_request_handle& request;
    std::string base;
  };
  std::optional<step_dump_target> network_dump_target(std::uint64_t i);
  // The inference number part of dump names (empty unless numbering is on); read once.
  std::string network_dump_number_suffix();
  // "_" and the step index padded to the digits of the step count.
  std::string network_dump_step_part(std::uint64_t i) const;

  const execution_graph& graph() const { return *graph_; }
  const std::vector<step_request_handle>& step_requests() const { return step_requests_; }
  const std::vector<std::string>& step_devices() const { return step_devices_; }
  const std::vector<step_port_table>& step_port_tables() const { return step_port_tables_; }
  std::uint64_t inference_count() const { return inference_count_; }

 protected:
  // The variant's inference over the steps.
  virtual void network_run_steps() = 0;

  execution_graph_ptr graph_;
  std::vector<std::function<void()>> step_callbacks_;
  std::vector<step_request_handle> step_requests_;
  std::vector<std::string> step_devices_;
  std::vector<core::tensor_handle> input_tensors_;
  std::vector<core::tensor_handle> output_tensors_;
  std::map<request_port, port_binding, port_less> port_bindings_;
  std::vector<std::vector<std::vector<core::tensor_handle>>> step_full_tensors_;
  std::vector<step_port_table> step_port_tables_;
  std::unordered_set<std::uint64_t, fnv_pointer_hash> own_data_;
  std::uint64_t step_count_ = 0;
  std::optional<bool> numbered_dumps_;
  std::uint64_t inference_count_ = 0;
  std::vector<step_request_handle> reference_requests_;
  std::pair<std::uint64_t, bool> current_step_{0, false};
  bool in_inference_ = false;
};

// Fixed pieces of step dump names.
inline constexpr const char* dump_number_text = "_infer";
inline constexpr const char* dump_input_text = "_input_";
inline constexpr const char* dump_output_text = "_output_";
inline constexpr const char* dump_chunk_axis_text = "_d";

// The tensor's data as 16-bit floats; a tensor of another element type is refused by the data
// access. The weight conversions write half-precision destinations through it.
std::uint16_t* network_f16_data(const core::tensor_handle& tensor);

// Splits `count` items over `workers` contiguous shares: the first count - workers*(q-1) take
// q = ceil(count/workers), the rest q-1. Returns (begin, end) of worker t's share.
std::pair<std::uint64_t, std::uint64_t> copy_share(std::uint64_t count, std::uint64_t workers,
                                                   std::uint64_t t);

}  // namespace inferium::runtime
