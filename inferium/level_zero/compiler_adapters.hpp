#pragma once
// The adapters through which the device plugin compiles, imports and queries models: one hands
// the serialized model to the compiler inside the driver through the graph extension, the other
// compiles with a compiler library loaded beside this library.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "inferium/level_zero/compiled_graph.hpp"
#include "inferium/level_zero/compiler_inputs.hpp"

namespace inferium::level_zero {

// What an adapter needs of the device plugin's option set, as plain values.
struct compile_settings {
  compiled_graph_options graph;        // also carries the option list text
  std::string compiler_parameters;     // value of the compiler-parameter option
  compiler_option_keys keys;           // keys the compiler's version rules touch
  std::string device_compiler_text;    // the 9-character string option of the first batch
  bool program_creation_flag = false;  // the 22-character bool option that sets graph flag 1
};

// The device name every supported layer of a query answer gets.
inline constexpr const char* device_plugin_name = "ACC";
// File base name of the compiler library ("libinferium_cc.so", 17 characters).
inline constexpr const char* compiler_library_base_name = "inferium_cc";

class compiler_adapter {
 public:
  virtual ~compiler_adapter() = default;
  // The model is taken, not shared: an adapter lets it go once it holds what it needs of it, so that
  // the graph is made while the model's nodes are no longer held (unless the caller holds them).
  virtual std::shared_ptr<compiled_graph_base> compile(std::shared_ptr<graph::model> m,
                                                       const compile_settings& settings) = 0;
  // A graph of an exported blob's bytes, which it may keep (they are not copied).
  virtual std::shared_ptr<compiled_graph_base> parse(compiled_blob_bytes blob,
                                                     const compile_settings& settings) = 0;
  virtual std::map<std::string, std::string> query(const std::shared_ptr<graph::model>& m,
                                                   const compile_settings& settings) = 0;
};

class driver_compiler_adapter final : public compiler_adapter {
 public:
  explicit driver_compiler_adapter(std::shared_ptr<level_zero_device_state> state);
  std::shared_ptr<compiled_graph_base> compile(std::shared_ptr<graph::model> m,
                                               const compile_settings& settings) override;
  std::shared_ptr<compiled_graph_base> parse(compiled_blob_bytes blob,
                                             const compile_settings& settings) override;
  std::map<std::string, std::string> query(const std::shared_ptr<graph::model>& m,
                                           const compile_settings& settings) override;
  const ze_device_graph_properties_t& properties() const { return properties_; }
  uint32_t compiler_version() const;

 private:
  std::shared_ptr<level_zero_device_state> state_;
  std::shared_ptr<graph_extension_wrapper> wrapper_;
  ze_device_graph_properties_t properties_{};
  logger log_;
};

// {compiler object, library handle} from the library at `path`.
compiler_pair load_compiler_library(const std::string& path);
std::shared_ptr<compiler_object> compiler_from_library(std::shared_ptr<void> library);

class plugin_compiler_adapter final : public compiler_adapter {
 public:
  // `state` may be empty: then graphs carry no device handle. `library_path` empty means the
  // compiler library beside this library.
  explicit plugin_compiler_adapter(std::shared_ptr<level_zero_device_state> state,
                                   std::string library_path = {});
  std::shared_ptr<compiled_graph_base> compile(std::shared_ptr<graph::model> m,
                                               const compile_settings& settings) override;
  std::shared_ptr<compiled_graph_base> parse(compiled_blob_bytes blob,
                                             const compile_settings& settings) override;
  std::map<std::string, std::string> query(const std::shared_ptr<graph::model>& m,
                                           const compile_settings& settings) override;

 private:
  std::shared_ptr<compiled_graph_base> make_graph(network_metadata metadata, compiled_blob_bytes blob,
                                                  const compile_settings& settings);
  std::shared_ptr<level_zero_device_state> state_;
  std::shared_ptr<graph_extension_wrapper> wrapper_;
  compiler_pair compiler_;
  logger log_;
};

}  // namespace inferium::level_zero
