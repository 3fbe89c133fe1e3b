// The by-name table of the host runtime's kernels.

#include "platform/level_zero/kernels/kernel_registry.hpp"

#include <map>
#include <memory>
#include <mutex>

namespace inferium::platform::ze_host {
namespace {

struct kernel_table {
  std::mutex lock;
  // Node-based, so definitions keep their addresses while kernels are added.
  std::map<std::string, std::unique_ptr<kernel_definition>, std::less<>> kernels;
};

kernel_table& table() {
  // Never destroyed: kernels created from a host program's statics may still be launched at exit.
  static auto* value = new kernel_table;
  return *value;
}

}  // namespace

void register_kernel(kernel_definition definition) {
  auto& t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  const std::string name = definition.name;
  t.kernels.try_emplace(name, std::make_unique<kernel_definition>(std::move(definition)));
}

const kernel_definition* find_kernel(std::string_view name) {
  auto& t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  auto found = t.kernels.find(name);
  return found == t.kernels.end() ? nullptr : found->second.get();
}

}  // namespace inferium::platform::ze_host
