#pragma once
// The device context the plugin hands out: it creates tensors in device or host memory on the
// device its own copy of the options selects, and publishes the back-end's native handle. Also
// the parameter types of tensor creation, their text forms and the typed reads of parameters.

#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "inferium/core/any_value.hpp"
#include "inferium/core/tensor.hpp"
#include "inferium/dispatcher/device_context.hpp"
#include "inferium/plugin/device_catalog.hpp"
#include "inferium/plugin/options/option_set.hpp"

namespace inferium::plugin {

// Where a device tensor's memory comes from: memory the back-end allocates (0), or memory the
// caller shares through a native handle (1).
enum class memory_kind : std::int32_t { internal = 0, shared = 1 };
// What a device tensor is for: read by the device (0), written by it (1), or bound to a request (2).
enum class tensor_kind : std::int32_t { input = 0, output = 1, bound = 2 };

inline constexpr std::string_view memory_kind_word_internal = "L0_INTERNAL_BUF";
inline constexpr std::string_view memory_kind_word_shared = "SHARED_BUF";
inline constexpr std::string_view tensor_kind_word_input = "INPUT";
inline constexpr std::string_view tensor_kind_word_output = "OUTPUT";
inline constexpr std::string_view tensor_kind_word_bound = "BINDED";
static_assert(memory_kind_word_internal.size() == 15 && memory_kind_word_shared.size() == 10);
static_assert(tensor_kind_word_input.size() == 5 && tensor_kind_word_output.size() == 6 &&
              tensor_kind_word_bound.size() == 6);

void print_memory_kind(std::ostream& out, memory_kind value);
void read_memory_kind(std::istream& in, memory_kind& value);
void print_tensor_kind(std::ostream& out, tensor_kind value);
void read_tensor_kind(std::istream& in, tensor_kind& value);

// A parameter key: its name and, through the template argument, its value type.
template <typename T>
struct typed_property_key {
  const char* name;
};

inline constexpr typed_property_key<memory_kind> memory_kind_key{"SHARED_MEM_TYPE"};
inline constexpr typed_property_key<std::uint64_t> memory_handle_key{"MEM_HANDLE"};
inline constexpr typed_property_key<tensor_kind> tensor_kind_key{"TENSOR_ROLE"};
inline constexpr typed_property_key<std::uint64_t> context_handle_key{"L0_CONTEXT"};

std::pair<std::string, core::any_value> make_property_pair_word64(
    const typed_property_key<std::uint64_t>& key, std::uint64_t value);
std::shared_ptr<core::any_impl> make_any_holder_u64(std::uint64_t value);

// Typed reads of a value: the held value, a held text read with the type's reader, or a value
// whose holder can be read as the type; anything else is a general error naming both types.
const std::uint64_t& any_as_word64(const core::any_value& value);
const memory_kind& any_as_memory_kind(const core::any_value& value);
const tensor_kind& any_as_tensor_kind(const core::any_value& value);

template <typename T>
struct param_read_result {
  T value{};
  bool present = false;
};

// The parameter under the key's name, read from a copy of the mapped value (the caller's map is
// not changed). A missing required parameter is a general error naming the key.
param_read_result<std::uint64_t> read_param_word64(const core::property_map& parameters,
                                                   const typed_property_key<std::uint64_t>& key,
                                                   bool required);
param_read_result<memory_kind> read_param_memory_kind(const core::property_map& parameters,
                                                      const typed_property_key<memory_kind>& key,
                                                      bool required);
param_read_result<tensor_kind> read_param_tensor_kind(const core::property_map& parameters,
                                                      const typed_property_key<tensor_kind>& key,
                                                      bool required);

// Writes the text and then the word of the memory kind (an unknown kind is a general error).
std::ostream& stream_insert_memory_kind(std::ostream& out, const char* text, memory_kind value);

class device_context final : public dispatcher::device_context_interface,
                             public std::enable_shared_from_this<device_context> {
 public:
  // device_context_init: reads the native handle now, so a catalog without a back-end is the
  // catalog's general error and no context is made.
  device_context(std::shared_ptr<device_catalog> catalog, option_set options);

  const std::string& device_name() const override { return context_device_name_; }
  const core::property_map& properties() const { return properties_; }
  const option_set& options() const { return options_; }

  // A tensor in host memory the device can use, on the device the options select.
  core::tensor_handle create_host_tensor(core::element_type type, const core::static_shape& shape);
  // A device tensor: an empty parameter map gives a bound tensor in back-end memory; otherwise
  // the memory kind is required, with the handle for shared memory or an optional tensor kind
  // for back-end memory.
  core::tensor_handle create_tensor(core::element_type type, const core::static_shape& shape,
                                    const core::property_map& parameters);
  // A bound tensor in back-end memory (create_tensor with no parameters).
  core::tensor_handle make_context_tensor(const core::element_type& type,
                                          const core::static_shape& shape) override {
    return create_tensor(type, shape, {});
  }
  // Raises the standard bad-weak-pointer error when no shared pointer owns the context.
  std::shared_ptr<device_context> shared_self() { return shared_from_this(); }

 private:
  std::shared_ptr<backend_device> context_device() const;

  std::shared_ptr<device_catalog> catalog_;
  option_set options_;
  core::property_map properties_;
  std::string context_device_name_;
};

std::shared_ptr<device_context> make_device_context(std::shared_ptr<device_catalog> catalog,
                                                    const option_set& options);

// Texts of the context, for tests.
inline constexpr const char* context_device_not_found = "The device of this device context was not found";
inline constexpr const char* context_missing_param_a = "The parameter ";
inline constexpr const char* context_missing_param_b = " is required to create this tensor";
inline constexpr const char* context_bad_memory_kind = "A device tensor cannot be made in memory of kind ";
inline constexpr const char* context_null_handle = "A shared-memory tensor needs a non-zero memory handle";

}  // namespace inferium::plugin

namespace inferium::core {

template <>
struct value_traits<plugin::memory_kind> {
  static constexpr bool readable = true;
  static void print(std::ostream& out, const plugin::memory_kind& value) {
    plugin::print_memory_kind(out, value);
  }
  static void read(std::istream& in, plugin::memory_kind& value) { plugin::read_memory_kind(in, value); }
  static bool equal(const plugin::memory_kind& a, const plugin::memory_kind& b) { return a == b; }
};
template <>
struct value_traits<plugin::tensor_kind> {
  static constexpr bool readable = true;
  static void print(std::ostream& out, const plugin::tensor_kind& value) {
    plugin::print_tensor_kind(out, value);
  }
  static void read(std::istream& in, plugin::tensor_kind& value) { plugin::read_tensor_kind(in, value); }
  static bool equal(const plugin::tensor_kind& a, const plugin::tensor_kind& b) { return a == b; }
};
extern template class any_holder<plugin::memory_kind>;
extern template class any_holder<plugin::tensor_kind>;

}  // namespace inferium::core
