/*
 * Converts the two kind enums to words and back, wraps them in generic values, and finds
 * parameters by key name. The stream functions are what the header's value_traits specialisations
 * call, so these words are the text form of the held kinds. An unknown kind, an unknown word or a
 * missing key ends in an exception, not in a default.
 */
#include "inferium/gfx/context_params.hpp"

#include <sstream>

#include "inferium/core/errors.hpp"

namespace inferium::core {
// The header declares these two instantiations extern, so one source file has to define them for
// users of the holders to link.
template class any_holder<gfx::context_kind>;
template class any_holder<gfx::shared_memory_kind>;
}  // namespace inferium::core

namespace inferium::gfx {

void write_context_kind(std::ostream& out, context_kind kind) {
  switch (kind) {
    case context_kind::ocl:
      out << context_kind_word_0;
      return;
    case context_kind::video_accel:
      out << context_kind_word_1;
      return;
  }
  // Reached only by a number cast to the enum that matches no enumerator, since both cases return.
  INFERIUM_THROW(core::message_from_text("Unsupported context kind"));
}

context_kind read_context_kind(std::istream& in) {
  std::string word;
  in >> word;
  if (word == context_kind_word_0) return context_kind::ocl;
  if (word == context_kind_word_1) return context_kind::video_accel;
  INFERIUM_THROW("Unsupported context kind: ", word);
}

void write_shared_memory_kind(std::ostream& out, shared_memory_kind kind) {
  // The number indexes the seven-word table, so its range is checked first; surface, 5, gives
  // VA_SURFACE.
  const auto index = static_cast<std::int32_t>(kind);
  if (index < 0 || index > 6) INFERIUM_THROW("Unsupported shared memory kind");
  out << shared_memory_words[index];
}

shared_memory_kind read_shared_memory_kind(std::istream& in) {
  std::string word;
  in >> word;
  // The position of the matching word becomes the enum value, so the table must keep the
  // enumerators' order: USM_HOST_BUFFER is found at 3, which is host_buffer.
  for (std::int32_t i = 0; i < 7; ++i) {
    if (word.size() == shared_memory_words[i].size() && word == shared_memory_words[i]) {
      return static_cast<shared_memory_kind>(i);
    }
  }
  INFERIUM_THROW("Unsupported shared memory kind: ", word);
}

context_kind any_as_context_kind(const core::any_value& value) { return value.as<context_kind>(); }
shared_memory_kind any_as_shared_memory_kind(const core::any_value& value) {
  return value.as<shared_memory_kind>();
}

core::any_value make_context_kind_value(context_kind kind) { return core::make_any_value(kind); }
core::any_value make_shared_memory_kind_value(shared_memory_kind kind) { return core::make_any_value(kind); }
core::any_value make_handle_value(std::uint64_t handle) { return core::make_any_value(handle); }

namespace detail {
// The result refers into the caller's map and lasts no longer than that entry.
const core::any_value& find_context_param(const core::property_map& parameters,
                                          const context_param_key& key) {
  const auto found = parameters.find(key.name);
  INFERIUM_CHECK(found != parameters.end(), "No parameter ", key.name, " found in the parameter map");
  return found->second;
}
}  // namespace detail

std::string context_params_text(const core::property_map& parameters) {
  std::string text;
  for (const auto& [key, value] : parameters) {
    text += key;
    text += ": ";
    text += value.as_string();
    text += '\n';
  }
  return text;
}

}  // namespace inferium::gfx
