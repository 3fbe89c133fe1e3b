#include "inferium/level_zero/inference_pipeline.hpp"

#include <stdexcept>
#include <string>

#include "inferium/core/errors.hpp"

namespace inferium::level_zero {
namespace {

void trace(const logger& log, std::string_view text) {
  if (logger_enabled(log, 3)) log_line(log, 3, text);
}

}  // namespace

void* slice_address(const slice_buffer_record& record, uint64_t slice, uint64_t slice_count) {
  INFERIUM_CHECK(slice_count != 0, "a buffer cannot be split into 0 slices");
  INFERIUM_CHECK(slice < slice_count, "slice ", slice, " is past the ", slice_count, " slices");
  // slice < slice_count, so slice * (size / count) stays inside the buffer; the product is taken
  // first, as the device expects the parts laid out.
  const unsigned __int128 offset = static_cast<unsigned __int128>(slice) * record.byte_size / slice_count;
  return static_cast<uint8_t*>(record.data) + static_cast<uint64_t>(offset);
}

inference_pipeline::inference_pipeline(const request_options& options,
                                       std::shared_ptr<level_zero_device_state> state,
                                       std::shared_ptr<compiled_graph_base> graph, profiling_pool& pool,
                                       profiling_query& query, std::shared_ptr<scoped_inference_timer> timer,
                                       const std::vector<std::vector<slice_buffer_record>>& input_records,
                                       const std::vector<slice_buffer_record>& output_records,
                                       uint64_t slice_count, uint32_t group_ordinal)
    : options_(options),
      timer_(std::move(timer)),
      log_(logger_init(pipeline_logger_name, options.log_level)) {
  INFERIUM_CHECK(state != nullptr, "an inference pipeline needs a device state");
  INFERIUM_CHECK(graph != nullptr, "an inference pipeline needs a compiled graph");
  INFERIUM_CHECK(graph->queue != nullptr, "the compiled graph has no command queue; it was not initialized");
  // Each pipeline submits to a queue of its own, so that the requests of one graph run at once.
  queue_ = graph->make_request_queue();
  trace(log_, "Creating the inference pipeline");
  if (profiling_pool_create(pool)) profiling_query_create(query, pool.handle);
  command_lists_.reserve(slice_count);
  fences_.reserve(slice_count);
  trace(log_, "Creating the command lists and fences");
  const bool mutable_lists = state->mutable_command_list_version != 0;
  for (uint64_t i = 0; i < slice_count; ++i) {
    command_lists_.push_back(create_command_list(state, group_ordinal, mutable_lists));
    fences_.push_back(create_fence(*queue_));
  }
  for (uint64_t j = 0; j < slice_count; ++j) {
    command_list& list = *command_lists_[j];
    for (std::size_t k = 0; k < graph->input_records.size(); ++k) {
      const auto& records = input_records.at(k);
      if (records.empty()) throw std::out_of_range("input " + std::to_string(k) + " has no buffer");
      const void* address =
          records.size() == 1 ? slice_address(records[0], j, slice_count) : records.at(j).data;
      graph->set_argument_value(graph->input_records[k].index, address);
    }
    for (std::size_t m = 0; m < graph->output_records.size(); ++m) {
      graph->set_argument_value(graph->output_records[m].index,
                                slice_address(output_records.at(m), j, slice_count));
    }
    if (timer_) {
      append_barrier(list);
      append_write_global_timestamp(list, reinterpret_cast<uint64_t*>(timer_->get().start_buffer));
    }
    // The list took the id of its first command when it was made; with timestamps before the
    // graph command, the graph command takes it again so that argument updates reach it.
    if (mutable_lists && timer_) take_next_mutable_command_id(list);
    append_graph_execute(list, graph->handle, query.handle);
    if (timer_) {
      append_barrier(list);
      append_write_global_timestamp(list, reinterpret_cast<uint64_t*>(timer_->get().end_buffer));
    }
    close_command_list(list);
  }
  trace(log_, "The inference pipeline is ready");
}

inference_pipeline::~inference_pipeline() {
  timer_.reset();
  fences_.clear();
  command_lists_.clear();
  queue_.reset();
}

void inference_pipeline::push() {
  trace(log_, "Submitting the command lists");
  submitted_ = 0;
  for (std::size_t i = 0; i < command_lists_.size(); ++i) {
    execute_command_list_with_fence(*queue_, *command_lists_[i], *fences_[i]);
    submitted_ = i + 1;
  }
  trace(log_, "The command lists were submitted");
}

void inference_pipeline::pull() {
  trace(log_, "Waiting for the command lists");
  for (std::size_t i = 0; i < fences_.size(); ++i) {
    wait_graph_fence(*queue_, *fences_[i]);
    if (timer_) inference_timer_record(timer_->get());
  }
  trace(log_, "The command lists have finished");
}

void inference_pipeline::reset() {
  trace(log_, "Resetting the fences");
  for (auto& fence : fences_) reset_fence(*fence);
  submitted_ = 0;
  trace(log_, "The fences were reset");
}

void inference_pipeline::recover() {
  if (logger_enabled(log_, 1)) log_line(log_, 1, "Waiting for an unfinished inference before the next one");
  for (std::size_t i = 0; i < submitted_ && i < fences_.size(); ++i) {
    try {
      wait_fence(*fences_[i]);
    } catch (const core::general_error&) {
      // The fence of a submission whose work failed reports that failure on every wait, and the
      // caller has learnt of it already; a wait that itself failed is tried once more. So a
      // second failure means the submission has ended.
      try {
        wait_fence(*fences_[i]);
      } catch (const core::general_error& second) {
        if (logger_enabled(log_, 1)) {
          log_line(log_, 1, std::string("The unfinished inference ended with: ") + second.what());
        }
      }
    }
  }
  reset();
}

void inference_pipeline::update_all_slices(const slice_buffer_record& record, uint32_t argument_index) {
  trace(log_, "Updating a graph argument of the command lists");
  const uint64_t count = command_lists_.size();
  for (uint64_t i = 0; i < count; ++i) {
    update_mutable_argument(*command_lists_[i], argument_index, slice_address(record, i, count));
    close_command_list(*command_lists_[i]);
  }
}

void inference_pipeline::update_slice(const void* address, uint32_t argument_index, uint64_t slice_index) {
  trace(log_, "Updating a graph argument of the command lists");
  INFERIUM_CHECK(slice_index < command_lists_.size(), "Slice index out of range: ", slice_index, " with ",
                 command_lists_.size(), " command lists");
  update_mutable_argument(*command_lists_[slice_index], argument_index, address);
  close_command_list(*command_lists_[slice_index]);
}

}  // namespace inferium::level_zero
