#pragma once
// The recorded device work of one inference request: per slice one command list that binds the
// graph's inputs and outputs, runs the compiled graph (between two timestamps when the request
// times whole inferences) and one fence that signals the slice's end; and the operations that
// submit, wait for and re-arm them, and rebind graph arguments without recording again.

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "inferium/level_zero/compiled_graph.hpp"
#include "inferium/level_zero/device_objects.hpp"
#include "inferium/level_zero/inference_timer.hpp"
#include "inferium/level_zero/logger.hpp"
#include "inferium/level_zero/profiling.hpp"
#include "inferium/level_zero/request_options.hpp"

namespace inferium::level_zero {

// One device-visible buffer of a request's input or output.
struct slice_buffer_record {
  void* data = nullptr;
  uint64_t byte_size = 0;
  bool plugin_owned = false;  // allocated by the back-end, not a buffer the user bound
  bool has_value = false;
};

inline constexpr std::string_view pipeline_logger_name = "Pipeline";
static_assert(pipeline_logger_name.size() == 8);

class inference_pipeline {
 public:
  // Records `slice_count` command lists (each with its fence). Every driver failure throws; what
  // was created before it is released.
  inference_pipeline(const request_options& options, std::shared_ptr<level_zero_device_state> state,
                     std::shared_ptr<compiled_graph_base> graph, profiling_pool& pool, profiling_query& query,
                     std::shared_ptr<scoped_inference_timer> timer,
                     const std::vector<std::vector<slice_buffer_record>>& input_records,
                     const std::vector<slice_buffer_record>& output_records, uint64_t slice_count,
                     uint32_t group_ordinal);
  virtual ~inference_pipeline();
  inference_pipeline(const inference_pipeline&) = delete;
  inference_pipeline& operator=(const inference_pipeline&) = delete;

  // Submits every slice; the slices submitted before a failure stay counted as submitted.
  void push();
  void pull();
  // Re-arms every fence; afterwards nothing counts as submitted.
  void reset();
  // After a failed push or pull: waits for the slices that were submitted, then re-arms every
  // fence, so that the next push starts from a quiet pipeline.
  void recover();
  std::size_t submitted_count() const { return submitted_; }
  // Whether push returns only once the submitted slices have run (the queue runs each submission
  // on the submitting thread); pull then only reads their fences.
  bool finishes_at_push() const { return queue_->synchronous(); }
  // Rebinds argument `argument_index` of slice i to the i-th part of the record's buffer.
  void update_all_slices(const slice_buffer_record& record, uint32_t argument_index);
  // Rebinds argument `argument_index` of one slice; a slice past the lists is a check failure.
  void update_slice(const void* address, uint32_t argument_index, uint64_t slice_index);

  std::size_t slice_count() const { return command_lists_.size(); }
  const command_list& list(std::size_t i) const { return *command_lists_.at(i); }

 private:
  request_options options_;
  std::shared_ptr<command_queue> queue_;
  std::vector<std::unique_ptr<command_list>> command_lists_;
  std::vector<std::unique_ptr<device_fence>> fences_;
  std::shared_ptr<scoped_inference_timer> timer_;
  logger log_;
  std::size_t submitted_ = 0;
};

// The address of slice `slice` of `slice_count` equal parts of a record's buffer.
void* slice_address(const slice_buffer_record& record, uint64_t slice, uint64_t slice_count);

}  // namespace inferium::level_zero
