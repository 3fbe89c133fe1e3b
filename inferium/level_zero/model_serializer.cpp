/*
 * Turns a model into a text description and a block of weights of known sizes, then copies both to
 * places the caller provides. The constructor does the heavy work: it runs the transformation
 * steps once, keeps the text and lets the weights sink record what was written. Both
 * serialize_into forms leave the steps alone; they copy the stored text, replay the sink and
 * compare the byte count with the measured one. While the steps run, two flags sit in the model's
 * attributes, guarded by a process-wide lock, and the earlier values are put back afterwards.
 */
#include "inferium/level_zero/model_serializer.hpp"

#include <cstring>
#include <mutex>
#include <optional>
#include <ostream>
#include <sstream>

#include "inferium/core/any_value.hpp"
#include "inferium/core/errors.hpp"
#include "inferium/graph/graph_editing.hpp"
#include "inferium/transformations/framework/step_sequence.hpp"
#include "inferium/transformations/steps/older_op_set_form.hpp"
#include "inferium/transformations/xml/xml_model_write_step.hpp"

namespace inferium::level_zero {
namespace {

constexpr std::string_view serializer_logger_name = "model_writer";
static_assert(serializer_logger_name.size() == 12);
constexpr std::string_view sequence_name = "model writing for compiler";
static_assert(sequence_name.size() == 26);
constexpr const char* position_query_error = "only the current write position can be queried";

std::mutex& serialization_mutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

// An end-of-file argument carries no character, so it is not counted; not_eof turns it into a
// value that signals success.
counting_stream_buffer::int_type counting_stream_buffer::overflow(int_type c) {
  if (!traits_type::eq_int_type(c, traits_type::eof())) ++count_;
  return traits_type::not_eof(c);
}

// Reports the whole block as accepted without reading it, so the stream carries on as if the bytes
// had been stored.
std::streamsize counting_stream_buffer::xsputn(const char*, std::streamsize n) {
  if (n > 0) count_ += static_cast<uint64_t>(n);
  return n;
}

// Supports just the call behind tellp: offset 0 from the current position of the output side. The
// answer is the number of bytes counted so far.
counting_stream_buffer::pos_type counting_stream_buffer::seekoff(off_type off, std::ios_base::seekdir dir,
                                                                 std::ios_base::openmode which) {
  if (off != 0 || dir != std::ios_base::cur || (which & std::ios_base::out) == 0) {
    throw std::runtime_error(position_query_error);
  }
  return pos_type(static_cast<off_type>(count_));
}

// No put area is ever set up, so single characters arrive here one by one and blocks go to xsputn;
// both advance the same position.
memory_stream_buffer::int_type memory_stream_buffer::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  if (current_ == end_) INFERIUM_THROW("The serialized model does not fit the buffer measured for it");
  *current_++ = static_cast<uint8_t>(traits_type::to_char_type(c));
  return c;
}

std::streamsize memory_stream_buffer::xsputn(const char* s, std::streamsize n) {
  if (n <= 0) return 0;
  // Compares with the room left instead of computing an end address that could lie outside the
  // buffer. With a capacity of 8 and 6 bytes written, a block of 3 is refused whole and nothing of
  // it is copied.
  if (static_cast<uint64_t>(n) > static_cast<uint64_t>(end_ - current_)) {
    INFERIUM_THROW("The serialized model does not fit the buffer measured for it");
  }
  std::memcpy(current_, s, static_cast<std::size_t>(n));
  current_ += n;
  return n;
}

memory_stream_buffer::pos_type memory_stream_buffer::seekoff(off_type off, std::ios_base::seekdir dir,
                                                             std::ios_base::openmode which) {
  if (off != 0 || dir != std::ios_base::cur || (which & std::ios_base::out) == 0) {
    throw std::runtime_error(position_query_error);
  }
  return pos_type(static_cast<off_type>(current_ - start_));
}

// Takes the model's mutex itself, so a caller must not already hold it: a std::mutex cannot be
// locked twice by one thread.
void model_set_runtime_flag(graph::model& m, bool value, std::string_view key) {
  std::lock_guard<std::mutex> lock(m.mutex());
  m.attributes()[std::string(key)] = core::make_any_value(value);
}

model_serializer::model_serializer(std::shared_ptr<graph::model> m, uint32_t highest_opset_version)
    : log_(logger_init(serializer_logger_name, default_logger().level)),
      model_(std::move(m)),
      highest_opset_version_(highest_opset_version) {
  INFERIUM_CHECK(model_ != nullptr, "No model to serialize for the compiler");
  // The conversion to older forms changes the model, so it gets a copy and the caller's model
  // keeps its operations. This limit must match the one in run_steps: version 10 works on a copy,
  // version 11 on the caller's own object, and model() returns whichever was used.
  if (highest_opset_version_ <= 10) {
    model_ = graph::model_clone(*model_);
    if (logger_enabled(log_, 2)) log_line(log_, 2, "Serializing a copy of the model for an older compiler");
  }
  if (logger_enabled(log_, 3)) log_line(log_, 3, "Measuring the serialized model");
  std::ostringstream xml;
  std::ostream weights(&weights_);
  run_steps(xml, weights);
  xml_ = std::move(xml).str();
  xml_size_ = xml_.size();
  // The count is complete only after run_steps has returned; it becomes the exact size that the
  // writing pass must reproduce.
  weights_size_ = weights_.count();
  if (logger_enabled(log_, 3)) {
    log_line(log_, 3,
             format_printf("Serialized model: %llu bytes of description, %llu bytes of weights",
                           static_cast<unsigned long long>(xml_size_),
                           static_cast<unsigned long long>(weights_size_)));
  }
}

void model_serializer::copy_description(uint8_t* destination) const {
  // memcpy requires valid pointers even for zero bytes, so an empty description never touches the
  // destination.
  if (xml_size_ > 0) std::memcpy(destination, xml_.data(), static_cast<std::size_t>(xml_size_));
}

// The description is copied without a bounds check, so its destination must have room for
// xml_size() bytes. The weights go through a buffer that refuses to pass weights_size_.
void model_serializer::serialize_into(uint8_t* xml_destination, uint8_t* weights_destination) {
  if (logger_enabled(log_, 3)) log_line(log_, 3, "Writing the serialized model");
  copy_description(xml_destination);
  memory_stream_buffer weights_buffer(weights_destination, weights_size_);
  std::ostream weights(&weights_buffer);
  // The stream must report a failing write instead of only setting its state.
  weights.exceptions(std::ios_base::badbit);
  weights_.replay(weights);
  // Too many bytes already fail inside the buffer, so this catches a replay that wrote too few.
  if (weights_buffer.written() != weights_size_) {
    INFERIUM_THROW("The serialized model came out at ", xml_size_, " and ", weights_buffer.written(),
                   " bytes, but ", xml_size_, " and ", weights_size_, " were measured");
  }
  if (logger_enabled(log_, 3)) log_line(log_, 3, "Serialized model written");
}

void model_serializer::serialize_into(uint8_t* xml_destination, file_stream_buffer& weights_buffer) {
  if (logger_enabled(log_, 3)) log_line(log_, 3, "Writing the serialized model into a file");
  copy_description(xml_destination);
  std::ostream weights(&weights_buffer);
  weights.exceptions(std::ios_base::badbit);
  weights_.replay(weights);
  // Flushed before the count is checked, so that an error while emptying the buffer surfaces in
  // this call and not after it has reported success.
  weights_buffer.flush();
  if (weights_buffer.written() != weights_size_) {
    INFERIUM_THROW("The serialized model came out at ", xml_size_, " and ", weights_buffer.written(),
                   " bytes, but ", xml_size_, " and ", weights_size_, " were measured");
  }
}

// Registers the steps, marks the model, runs the steps over it and takes the marks off again, on
// failure too. The writer is registered after the conversion because it must describe the
// converted operations.
void model_serializer::run_steps(std::ostream& xml, std::ostream& weights) {
  if (logger_enabled(log_, 3)) log_line(log_, 3, "Running the serialization steps");
  transformations::step_sequence sequence(transformations::make_step_settings(), std::string(sequence_name));
  // A compiler that knows operation sets up to 10 only gets the model's copy in the older forms.
  // The conversion runs in the describing pass only: the writing pass copies that description and
  // replays the weights it counted, so both passes agree whatever the conversion changed.
  if (highest_opset_version_ <= 10) {
    transformations::register_step<transformations::older_op_set_form_step>(sequence);
    if (logger_enabled(log_, 2)) log_line(log_, 2, "Converting the model to the older operation forms");
  }
  transformations::register_step<transformations::xml_model_write_step>(sequence, xml, weights, uint8_t{0});

  // Held until the attributes are restored. Otherwise a second serializer on the same model could
  // save the first one's temporary flags as the caller's values and put them back for good.
  std::lock_guard<std::mutex> lock(serialization_mutex());
  // Values the caller stored under the two keys come back after the run.
  std::optional<core::any_value> previous_a;
  std::optional<core::any_value> previous_b;
  {
    // The inner scope releases the model's mutex before model_set_runtime_flag and restore lock it
    // again; holding it longer would deadlock.
    std::lock_guard<std::mutex> model_lock(model_->mutex());
    auto& attributes = model_->attributes();
    if (auto it = attributes.find(std::string(serializer_flag_key_a)); it != attributes.end())
      previous_a = it->second;
    if (auto it = attributes.find(std::string(serializer_flag_key_b)); it != attributes.end())
      previous_b = it->second;
  }
  // Erasing first leaves a key absent if it was absent before. A caller's false under the first
  // key reads true during the run and false again afterwards.
  auto restore = [&] {
    std::lock_guard<std::mutex> model_lock(model_->mutex());
    auto& attributes = model_->attributes();
    attributes.erase(std::string(serializer_flag_key_a));
    attributes.erase(std::string(serializer_flag_key_b));
    if (previous_a) attributes[std::string(serializer_flag_key_a)] = *previous_a;
    if (previous_b) attributes[std::string(serializer_flag_key_b)] = *previous_b;
  };
  model_set_runtime_flag(*model_, true, serializer_flag_key_a);
  model_set_runtime_flag(*model_, true, serializer_flag_key_b);
  try {
    // Runs without the model's own mutex; only the serialization lock is held here.
    transformations::run_step_sequence(sequence, model_);
  } catch (...) {
    // The caller's attributes are put back before the error travels on, since model_ may be the
    // caller's own object.
    restore();
    throw;
  }
  restore();
  if (logger_enabled(log_, 3)) log_line(log_, 3, "Serialization steps done");
}

}  // namespace inferium::level_zero
