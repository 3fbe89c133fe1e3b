#pragma once
// Writes a model's XML description and weights into memory for the driver compiler, in two
// passes: one that describes the model, keeping the description's text and counting the bytes of
// the weights, so that the caller can allocate one buffer of the exact size, and one that copies
// the text into that buffer and writes the weights after it from the constants again.

#include <cstdint>
#include <memory>
#include <streambuf>
#include <string>
#include <string_view>

#include "inferium/graph/model.hpp"
#include "inferium/level_zero/file_backed_memory.hpp"
#include "inferium/level_zero/logger.hpp"
#include "inferium/transformations/xml/weights_writer.hpp"

namespace inferium::level_zero {

// Runtime-attribute keys set on the model while it is written for the compiler.
inline constexpr std::string_view serializer_flag_key_a = "compiling_";
inline constexpr std::string_view serializer_flag_key_b = "serialized_for_the_compiler";
static_assert(serializer_flag_key_a.size() == 10);
static_assert(serializer_flag_key_b.size() == 27);

// An output buffer that only counts what is written to it.
class counting_stream_buffer final : public std::streambuf {
 public:
  uint64_t count() const { return count_; }

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override;

 private:
  uint64_t count_ = 0;
};

// An output buffer over [start, start + capacity): a write that would pass the end is an error.
class memory_stream_buffer final : public std::streambuf {
 public:
  memory_stream_buffer(uint8_t* start, uint64_t capacity)
      : start_(start), current_(start), end_(start + capacity) {}
  uint64_t written() const { return static_cast<uint64_t>(current_ - start_); }

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override;

 private:
  uint8_t* start_;
  uint8_t* current_;
  uint8_t* end_;
};

// Stores `value` under `key` in the model's runtime attributes, under the model's lock.
void model_set_runtime_flag(graph::model& m, bool value, std::string_view key);

class model_serializer {
 public:
  // Runs the describing pass.
  model_serializer(std::shared_ptr<graph::model> m, uint32_t highest_opset_version);

  uint64_t xml_size() const { return xml_size_; }
  uint64_t weights_size() const { return weights_size_; }
  // The writing pass: exactly xml_size() and weights_size() bytes at the two addresses.
  void serialize_into(uint8_t* xml_destination, uint8_t* weights_destination);
  // The same with the weights written through `weights`, which is flushed at the end.
  void serialize_into(uint8_t* xml_destination, file_stream_buffer& weights);
  const std::shared_ptr<graph::model>& model() const { return model_; }
  // The weights that the writing pass copies as they lie in the constants' memory, where they start
  // among the weights.
  std::vector<transformations::weights_replay_sink::held_block> held_weights() const {
    return weights_.held_blocks();
  }

 private:
  void run_steps(std::ostream& xml, std::ostream& weights);
  void copy_description(uint8_t* destination) const;

  logger log_;
  std::shared_ptr<graph::model> model_;
  uint32_t highest_opset_version_;
  uint64_t xml_size_ = 0;
  uint64_t weights_size_ = 0;
  std::string xml_;
  transformations::weights_replay_sink weights_;
};

}  // namespace inferium::level_zero
