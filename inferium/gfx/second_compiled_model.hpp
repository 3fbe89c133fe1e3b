#pragma once
// The compiled model of the second plugin: one device graph per execution stream, the model's
// ports, the executors of asynchronous requests, the device context and a private copy of the
// configuration; export and import share one blob layout.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "inferium/dispatcher/compiled_model_base.hpp"
#include "inferium/host/executor/streams_executor.hpp"
#include "inferium/gfx/blob_stream.hpp"
#include "inferium/gfx/device_program.hpp"
#include "inferium/gfx/second_plugin_context.hpp"

namespace inferium::gfx {

class second_device_plugin;

inline constexpr const char* wait_executor_name = "GFX_CompiledModel_WaitExecutor";
inline constexpr const char* task_executor_name = "GFX_CompiledModelTaskPool";
static_assert(std::char_traits<char>::length(wait_executor_name) == 30);
static_assert(std::char_traits<char>::length(task_executor_name) == 25);

// The device-side program of one stream, built from a model, read from a blob or taken from the
// graph of stream 0. Runs of one graph go side by side, each holding its share of the machine's
// threads (compute/run_threads.hpp) for its length: the threads a run takes follow the
// configuration's performance goal and request count, as on the first device plugin, and a run
// waits while the runs in flight hold too many threads for its share to fit.
class device_graph {
 public:
  device_graph(std::shared_ptr<graph::model> model, std::shared_ptr<second_plugin_context> context,
               const device_config& config, std::uint16_t stream);
  device_graph(blob_reader& reader, std::shared_ptr<second_plugin_context> context,
               const device_config& config, std::uint16_t stream);
  device_graph(const device_graph& first, std::uint16_t stream);

  bool is_ready() const { return program_ != nullptr; }
  // The model's description and weights, each as a blob string.
  void write(blob_writer& writer) const;
  std::shared_ptr<graph::model> runtime_model() const { return model_; }
  // One run of the program on the request's workspace, holding the run's share of the threads.
  void infer(compute::plan_workspace& workspace, const compute::tensor_list& inputs,
             compute::tensor_list& outputs) const;
  std::uint16_t stream() const { return stream_; }
  const std::shared_ptr<device_program>& program() const { return program_; }
  // The threads one run takes, and the hardware threads that the runs in flight share.
  int run_threads() const { return run_threads_; }
  int hardware_threads() const { return hardware_threads_; }

 private:
  // `imported`: the model was read back from a blob (its weights in the blob's memory).
  void build(const device_config& config, bool imported = false);

  std::shared_ptr<graph::model> model_;
  std::shared_ptr<second_plugin_context> context_;
  std::shared_ptr<device_program> program_;
  std::uint16_t stream_ = 0;
  int hardware_threads_ = 1;
  int run_threads_ = 1;
};

class second_compiled_model;

// The synchronous request: tensors per port, run on graph 0 with a workspace of its own, made with
// the request and kept across its runs (the plan's arena, and the state values of variables from
// one run to the next). The request's output tensors of static shape are written by the run where
// the plan computes them; an output of a dynamic shape is the tensor its run made.
class gfx_sync_request final : public host::blocking_request {
 public:
  explicit gfx_sync_request(std::shared_ptr<const second_compiled_model> model);
  void infer() override;
  void check_before_run() override;
  core::tensor_handle& input(std::size_t i) { return inputs_.at(i); }
  const core::tensor_handle& output(std::size_t i) const { return outputs_.at(i); }
  std::size_t input_count() const { return inputs_.size(); }
  std::size_t output_count() const { return outputs_.size(); }

 private:
  std::shared_ptr<const second_compiled_model> model_;
  std::vector<core::tensor_handle> inputs_;
  std::vector<core::tensor_handle> outputs_;
  std::vector<std::optional<core::static_shape>> static_input_shapes_;  // per input: its static shape
  std::vector<bool> static_outputs_;                                    // per output: of a static shape
  std::unique_ptr<compute::plan_workspace> workspace_;
  // What a run hands the plan, kept so that a run in the steady state allocates no list.
  compute::tensor_list run_inputs_;
  compute::tensor_list run_outputs_;
};

class second_compiled_model final : public dispatcher::compiled_model_base {
 public:
  second_compiled_model(const std::shared_ptr<graph::model>& model,
                        std::shared_ptr<second_device_plugin> plugin,
                        std::shared_ptr<second_plugin_context> context, const device_config& config);
  second_compiled_model(blob_reader& reader, std::shared_ptr<second_device_plugin> plugin,
                        std::shared_ptr<second_plugin_context> context, const device_config& config,
                        bool loaded_flag);
  ~second_compiled_model() override;

  const std::vector<graph::const_output_port>& inputs() const override { return inputs_; }
  const std::vector<graph::const_output_port>& outputs() const override { return outputs_; }
  void export_model(std::ostream& stream) const override;
  std::shared_ptr<host::blocking_request> create_sync_infer_request() const override;
  std::shared_ptr<host::promise_task> create_infer_request() const override;
  std::shared_ptr<dispatcher::infer_request_impl> create_request() override;
  core::any_value get_property(const std::string& name) const override;
  // Properties cannot be changed after compilation.
  [[noreturn]] void set_property(const core::property_map& properties);
  std::shared_ptr<graph::model> runtime_model() const { return graph(0)->runtime_model(); }

  std::shared_ptr<device_graph> graph(std::size_t index) const;
  const std::vector<std::shared_ptr<device_graph>>& graphs() const { return graphs_; }
  const std::shared_ptr<second_plugin_context>& context() const { return context_; }
  const device_config& config() const { return config_; }
  bool loaded_from_blob() const { return loaded_from_blob_; }
  const std::string& compiled_name() const { return compiled_name_; }

 private:
  void add_stream_graphs();

  std::shared_ptr<second_plugin_context> context_;
  device_config config_;
  std::shared_ptr<host::streams_executor> wait_executor_;
  std::string compiled_name_;
  std::vector<graph::const_output_port> inputs_;
  std::vector<graph::const_output_port> outputs_;
  std::vector<std::shared_ptr<device_graph>> graphs_;
  bool loaded_from_blob_ = false;
};

std::shared_ptr<host::task_executor> make_compiled_model_task_executor(const second_device_plugin& plugin,
                                                                       const device_config& config);

// The threads one run of a model compiled with `config` takes, from its performance goal and
// request count.
int gfx_run_thread_count(const device_config& config, int hardware_threads);
// The streams of a model compiled with `config`: its stream-count option, or the requests that
// its throughput goal runs side by side when they are more.
std::int32_t gfx_stream_count(const device_config& config);
// Whether each asynchronous request of such a model runs on a stream of its own (one thread, made
// at its first asynchronous run) rather than on the model's streams: unless the options ask for the
// shared executor, pinned stream threads or more streams than the requests that run side by side.
// A request restarted from its callback then runs on the same thread, and the requests of the
// latency goal go side by side on their shares of the machine instead of one after another.
bool gfx_requests_own_streams(const device_config& config);

// The compiled model's 23 read-only property names.
std::vector<core::property_name_entry> compiled_model_property_list();

// The host's path check: a blob that refers to its weights needs a readable weights file.
bool weights_path_usable(const std::string& path);

}  // namespace inferium::gfx
