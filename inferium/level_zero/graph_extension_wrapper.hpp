#pragma once
// The graph extension of the driver behind one operation each: creating graphs from a serialized
// model or a compiled blob, fetching a graph's compiled blob, binding arguments, destroying graphs,
// querying supported layers and reading the compiler's log. Each operation picks the entry that
// the driver's extension version allows and turns a failing result into a general error whose
// message ends with the compiler's log.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "inferium/core/export.hpp"
#include "inferium/level_zero/device_state.hpp"
#include "inferium/level_zero/logger.hpp"

namespace inferium::level_zero {

// A serialized model: its size and the buffer that holds it (released with the last reference).
struct INFERIUM_API serialized_model {
  uint64_t size = 0;
  std::shared_ptr<uint8_t[]> buffer;
};

// "major.minor" of a packed version.
INFERIUM_API std::string version_text(uint32_t version);

// Throws a general error naming `function` and the minimum version when the record's version is
// below `minimum`.
INFERIUM_API void require_graph_extension_version(const graph_extension_record& record,
                                                  std::string_view function, uint32_t minimum);

// The shared name of the two entries of version 1.8 in version messages.
inline constexpr std::string_view graph_initialize_entries_text = "pfnGetProperties2/pfnGraphInitialize";

// The names between '<' and '>' of a supported-layer list.
INFERIUM_API std::unordered_set<std::string> parse_layer_list(std::string_view text);

class INFERIUM_API graph_extension_wrapper {
 public:
  explicit graph_extension_wrapper(std::shared_ptr<level_zero_device_state> state);
  graph_extension_wrapper(const graph_extension_wrapper&) = delete;
  graph_extension_wrapper& operator=(const graph_extension_wrapper&) = delete;

  // The compiler's log (possibly empty); never throws.
  std::string graph_compiler_log() const;
  ze_graph_handle_t graph_create_from_native(const std::vector<uint8_t>& blob) const;
  ze_graph_handle_t graph_create_from_native(const uint8_t* blob, uint64_t size) const;
  ze_graph_handle_t graph_create_from_model(serialized_model model, const std::string& build_flags,
                                            uint32_t graph_flags) const;
  // Below 1.7 the blob is copied into `storage` and `address` points into it; from 1.7 `address`
  // points into driver memory and `storage` is untouched.
  void graph_compiled_blob(ze_graph_handle_t graph, std::vector<uint8_t>& storage, const uint8_t*& address,
                           uint64_t& size) const;
  void graph_set_argument_value(ze_graph_handle_t graph, uint32_t index, const void* address) const;
  // The driver's result; a failure is logged, never thrown.
  int32_t graph_destroy_handle(ze_graph_handle_t graph) const;
  std::unordered_set<std::string> query_supported_layers(serialized_model model,
                                                         const std::string& build_flags) const;
  std::unordered_set<std::string> query_network_layers(ze_graph_query_network_handle_t query) const;

  uint32_t version() const { return version_; }
  const std::shared_ptr<level_zero_device_state>& state() const { return state_; }
  const graph_extension_record& record() const { return *state_->graph_extension; }
  // The table slot converted to its typed entry.
  template <typename Entry>
  Entry entry(ze_graph_ext_entry_t slot) const {
    // Through the generic function type, which converts to any other without a warning.
    return reinterpret_cast<Entry>(reinterpret_cast<void (*)(void)>(slot));
  }
  // Raises the extension error of a failed call of `function` at `line`.
  [[noreturn]] void raise_extension_error(int line, std::string_view function, int32_t result) const;

 private:
  std::shared_ptr<level_zero_device_state> state_;
  uint32_t version_ = 0;
  logger log_;
};

}  // namespace inferium::level_zero
