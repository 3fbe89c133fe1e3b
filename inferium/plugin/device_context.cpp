/*
 * Turns a tensor request into a call on a back-end device, and moves the two parameter enums
 * between their integer, text and type-erased forms. A context reads the native handle while it is
 * built, and later looks its device up in the shared catalog for each tensor. Parameters pass from
 * the property map through read_param into plain values, which create_tensor checks and hands on
 * as integers. A context must be owned by a shared pointer before it makes a tensor, because the
 * device is given a share in it.
 */
#include "inferium/plugin/device_context.hpp"

#include <sstream>

#include "inferium/core/errors.hpp"
#include "inferium/plugin/options/plugin_options.hpp"
#include "inferium/plugin/plugin_property_names.hpp"

namespace inferium::core {
// The header declares these two holders as extern templates, so their code is emitted here for the
// users of that header to link against.
template class any_holder<plugin::memory_kind>;
template class any_holder<plugin::tensor_kind>;
}  // namespace inferium::core

namespace inferium::plugin {

namespace {

constexpr const char* bad_memory_kind_value = "A memory kind must be 0 or 1";
constexpr const char* bad_memory_kind_word = "Unknown memory kind: ";
constexpr const char* bad_tensor_kind_value = "A tensor kind must be 0, 1 or 2";
constexpr const char* bad_tensor_kind_word = "Unknown tensor kind: ";

// Shared body of the three typed reads. A missing optional parameter comes back as T{} with
// present false. For tensor_kind, T{} is input (0) and not the bound default of create_tensor, so
// a caller has to test present before it uses value.
template <typename T>
param_read_result<T> read_param(const core::property_map& parameters, const typed_property_key<T>& key,
                                bool required, const T& (*read)(const core::any_value&)) {
  param_read_result<T> result;
  const auto found = parameters.find(key.name);
  if (found == parameters.end()) {
    if (required) INFERIUM_THROW(context_missing_param_a, key.name, context_missing_param_b);
    return result;
  }
  const core::any_value copy = found->second;
  // The reader returns a reference, so the result is assigned while copy still exists; the
  // reference itself must not leave this function.
  result.value = read(copy);
  result.present = true;
  return result;
}

}  // namespace

void print_memory_kind(std::ostream& out, memory_kind value) {
  switch (value) {
    case memory_kind::internal:
      out << memory_kind_word_internal;
      return;
    case memory_kind::shared:
      out << memory_kind_word_shared;
      return;
  }
  // Both enumerators return above, so this is reached by an integer cast to the enum, such as
  // static_cast<memory_kind>(2).
  INFERIUM_THROW(bad_memory_kind_value);
}

// Takes one whitespace-delimited word and matches it exactly, case included: "SHARED_BUF" gives
// shared, while "shared_buf", "1" or an empty stream raises the error and leaves value as it was.
void read_memory_kind(std::istream& in, memory_kind& value) {
  std::string word;
  in >> word;
  if (word == memory_kind_word_internal) {
    value = memory_kind::internal;
  } else if (word == memory_kind_word_shared) {
    value = memory_kind::shared;
  } else {
    INFERIUM_THROW(bad_memory_kind_word, word);
  }
}

void print_tensor_kind(std::ostream& out, tensor_kind value) {
  switch (value) {
    case tensor_kind::input:
      out << tensor_kind_word_input;
      return;
    case tensor_kind::output:
      out << tensor_kind_word_output;
      return;
    case tensor_kind::bound:
      out << tensor_kind_word_bound;
      return;
  }
  INFERIUM_THROW(bad_tensor_kind_value);
}

void read_tensor_kind(std::istream& in, tensor_kind& value) {
  std::string word;
  in >> word;
  if (word == tensor_kind_word_input) {
    value = tensor_kind::input;
  } else if (word == tensor_kind_word_output) {
    value = tensor_kind::output;
  } else if (word == tensor_kind_word_bound) {
    value = tensor_kind::bound;
  } else {
    INFERIUM_THROW(bad_tensor_kind_word, word);
  }
}

std::pair<std::string, core::any_value> make_property_pair_word64(
    const typed_property_key<std::uint64_t>& key, std::uint64_t value) {
  return {std::string(key.name), core::any_value(make_any_holder_u64(value))};
}

std::shared_ptr<core::any_impl> make_any_holder_u64(std::uint64_t value) {
  return core::make_any_holder(value);
}

const std::uint64_t& any_as_word64(const core::any_value& value) { return value.as<std::uint64_t>(); }
const memory_kind& any_as_memory_kind(const core::any_value& value) { return value.as<memory_kind>(); }
const tensor_kind& any_as_tensor_kind(const core::any_value& value) { return value.as<tensor_kind>(); }

param_read_result<std::uint64_t> read_param_word64(const core::property_map& parameters,
                                                   const typed_property_key<std::uint64_t>& key,
                                                   bool required) {
  return read_param(parameters, key, required, &any_as_word64);
}

param_read_result<memory_kind> read_param_memory_kind(const core::property_map& parameters,
                                                      const typed_property_key<memory_kind>& key,
                                                      bool required) {
  return read_param(parameters, key, required, &any_as_memory_kind);
}

param_read_result<tensor_kind> read_param_tensor_kind(const core::property_map& parameters,
                                                      const typed_property_key<tensor_kind>& key,
                                                      bool required) {
  return read_param(parameters, key, required, &any_as_tensor_kind);
}

std::ostream& stream_insert_memory_kind(std::ostream& out, const char* text, memory_kind value) {
  out << text;
  print_memory_kind(out, value);
  return out;
}

// ---------------------------------------------------------------------------------------------

device_context::device_context(std::shared_ptr<device_catalog> catalog, option_set options)
    : catalog_(std::move(catalog)), options_(std::move(options)), context_device_name_(device_plugin_name) {
  // Has to come before the next line, which dereferences the catalog.
  INFERIUM_CHECK(catalog_ != nullptr, "A device context needs a device catalog");
  properties_.insert(make_property_pair_word64(context_handle_key, catalog_->native_handle()));
}

// The id comes from the context's own options, and an empty id selects the default device. The
// catalog answers an unknown id with an empty pointer; it becomes an error here, so callers can
// use the result unchecked.
std::shared_ptr<backend_device> device_context::context_device() const {
  std::shared_ptr<backend_device> device = catalog_->get_device(get_device_id(options_));
  if (!device) INFERIUM_THROW(context_device_not_found);
  return device;
}

core::tensor_handle device_context::create_host_tensor(core::element_type type,
                                                       const core::static_shape& shape) {
  const std::shared_ptr<backend_device> device = context_device();
  std::shared_ptr<device_context> self = shared_self();
  core::tensor_handle result;
  device->create_host_tensor(result, std::move(self), type, shape, options_);
  return result;
}

core::tensor_handle device_context::create_tensor(core::element_type type, const core::static_shape& shape,
                                                  const core::property_map& parameters) {
  const std::shared_ptr<backend_device> device = context_device();
  // With an empty map these three values go to the device unchanged: kind 2, memory 0, handle 0.
  tensor_kind kind = tensor_kind::bound;
  memory_kind memory = memory_kind::internal;
  std::uint64_t handle = 0;
  if (!parameters.empty()) {
    // Once the map holds anything, the memory kind is mandatory: a map with just TENSOR_ROLE is an
    // error.
    memory = read_param_memory_kind(parameters, memory_kind_key, true).value;
    if (memory == memory_kind::shared) {
      // SHARED_BUF with handle 4096 reaches the device as kind 2, memory 1, handle 4096; the
      // tensor kind parameter is not read on this path.
      handle = read_param_word64(parameters, memory_handle_key, true).value;
      // Zero names no memory; any other value is the driver's to accept or refuse.
      if (handle == 0) INFERIUM_THROW(context_null_handle);
    } else if (memory == memory_kind::internal) {
      // Without this parameter kind stays bound; with OUTPUT the device receives kind 1, memory 0,
      // handle 0.
      const auto given = read_param_tensor_kind(parameters, tensor_kind_key, false);
      if (given.present) kind = given.value;
    } else {
      std::ostringstream message;
      stream_insert_memory_kind(message, context_bad_memory_kind, memory);
      INFERIUM_THROW(message.str());
    }
  }
  std::shared_ptr<device_context> self = shared_self();
  core::tensor_handle result;
  // The device interface takes both kinds as plain integers, so the enumerator numbers are part of
  // the contract with the back-ends and cannot be changed in the enums alone.
  device->create_device_tensor(result, std::move(self), type, shape, options_,
                               static_cast<std::int32_t>(kind), static_cast<std::int32_t>(memory), handle);
  return result;
}

std::shared_ptr<device_context> make_device_context(std::shared_ptr<device_catalog> catalog,
                                                    const option_set& options) {
  return std::make_shared<device_context>(std::move(catalog), options);
}

}  // namespace inferium::plugin
