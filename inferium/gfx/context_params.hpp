#pragma once
// Parameter types of the second plugin's contexts and tensors: the context kind and the shared
// memory kind, their text forms and holders, and the typed read of a parameter by key.

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <string_view>

#include "inferium/core/any_value.hpp"
#include "inferium/gfx/gfx_values.hpp"

namespace inferium::gfx {

enum class context_kind : std::int32_t { ocl = 0, video_accel = 1 };

enum class shared_memory_kind : std::int32_t {
  native_buffer = 0,
  native_image = 1,
  user_buffer = 2,
  host_buffer = 3,
  device_buffer = 4,
  surface = 5,
  surface_buffer = 6,
};

inline constexpr std::string_view context_kind_word_0 = "OCL";
inline constexpr std::string_view context_kind_word_1 = "VA_SHARED";
static_assert(context_kind_word_1.size() == 9);

inline constexpr std::string_view shared_memory_words[7] = {
    "OCL_BUFFER",        "OCL_IMAGE2D", "USM_USER_BUFFER", "USM_HOST_BUFFER",
    "USM_DEVICE_BUFFER", "VA_SURFACE",  "DX_BUFFER"};
static_assert(shared_memory_words[0].size() == 10 && shared_memory_words[1].size() == 11 &&
              shared_memory_words[2].size() == 15 && shared_memory_words[3].size() == 15 &&
              shared_memory_words[4].size() == 17 && shared_memory_words[5].size() == 10 &&
              shared_memory_words[6].size() == 9);

void write_context_kind(std::ostream& out, context_kind kind);
context_kind read_context_kind(std::istream& in);
void write_shared_memory_kind(std::ostream& out, shared_memory_kind kind);
shared_memory_kind read_shared_memory_kind(std::istream& in);

context_kind any_as_context_kind(const core::any_value& value);
shared_memory_kind any_as_shared_memory_kind(const core::any_value& value);

core::any_value make_context_kind_value(context_kind kind = context_kind::ocl);
core::any_value make_shared_memory_kind_value(shared_memory_kind kind = shared_memory_kind::native_buffer);
core::any_value make_handle_value(std::uint64_t handle);

// A parameter key: its name text is what parameters are looked up by.
struct context_param_key {
  const char* name;
};

// Parameter keys of contexts and tensors.
namespace context_keys {
inline constexpr context_param_key kind{"CONTEXT_TYPE"};
inline constexpr context_param_key native_context{"OCL_CONTEXT"};
inline constexpr context_param_key native_queue{"OCL_QUEUE"};
inline constexpr context_param_key device_index{"OCL_CONTEXT_DEVICE_ID"};
inline constexpr context_param_key tile_index{"TILE_ID"};
inline constexpr context_param_key display{"VA_DEVICE"};
inline constexpr context_param_key memory_kind{"SHARED_MEM_TYPE"};
inline constexpr context_param_key memory_handle{"MEM_HANDLE"};
inline constexpr context_param_key surface_handle{"DEV_OBJECT_HANDLE"};
inline constexpr context_param_key plane_index{"VA_PLANE"};
static_assert(std::string_view(native_queue.name).size() == 9 &&
              std::string_view(device_index.name).size() == 21 &&
              std::string_view(tile_index.name).size() == 7);
}  // namespace context_keys

namespace detail {
const core::any_value& find_context_param(const core::property_map& parameters, const context_param_key& key);
}  // namespace detail

// The typed value of the parameter; a missing key is a check failure naming it. The read works
// on a copy, so the caller's map keeps a parameter given as text.
template <typename T>
T get_context_param(const core::property_map& parameters, const context_param_key& key) {
  const core::any_value copy = detail::find_context_param(parameters, key);
  if constexpr (std::is_same_v<T, std::int32_t>) {
    return any_as_int32(copy);
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    return any_as_word32_b(copy);
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    return any_as_word64(copy);
  } else if constexpr (std::is_same_v<T, context_kind>) {
    return any_as_context_kind(copy);
  } else {
    static_assert(std::is_same_v<T, shared_memory_kind>, "no typed read for this parameter type");
    return any_as_shared_memory_kind(copy);
  }
}

// "key: value" for every entry, one after another.
std::string context_params_text(const core::property_map& parameters);

}  // namespace inferium::gfx

namespace inferium::core {

template <>
struct value_traits<gfx::context_kind> {
  static constexpr bool readable = true;
  static void print(std::ostream& out, gfx::context_kind v) { gfx::write_context_kind(out, v); }
  static void read(std::istream& in, gfx::context_kind& v) { v = gfx::read_context_kind(in); }
  static bool equal(gfx::context_kind a, gfx::context_kind b) { return a == b; }
};

template <>
struct value_traits<gfx::shared_memory_kind> {
  static constexpr bool readable = true;
  static void print(std::ostream& out, gfx::shared_memory_kind v) { gfx::write_shared_memory_kind(out, v); }
  static void read(std::istream& in, gfx::shared_memory_kind& v) { v = gfx::read_shared_memory_kind(in); }
  static bool equal(gfx::shared_memory_kind a, gfx::shared_memory_kind b) { return a == b; }
};

extern template class any_holder<gfx::context_kind>;
extern template class any_holder<gfx::shared_memory_kind>;

}  // namespace inferium::core
