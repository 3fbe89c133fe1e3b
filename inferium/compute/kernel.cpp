#include "inferium/compute/kernel.hpp"

#include <map>
#include <mutex>
#include <utility>

#include "inferium/core/errors.hpp"
#include "inferium/core/static_shape_text.hpp"
#include "inferium/compute/node_text.hpp"
#include "inferium/graph/node_base.hpp"

namespace inferium::compute {

namespace {

using kernel_key = std::pair<std::string, std::string>;

struct kernel_registry {
  std::mutex mutex;
  std::map<kernel_key, kernel_factory> factories;
};

kernel_registry& registry() {
  // Built by the first registration or look-up, so it is destroyed after every static built later
  // (the kernel registrations and any static that builds a plan), when the library is unloaded.
  static kernel_registry instance;
  return instance;
}

kernel_factory find_factory(const graph::node_base& node) {
  kernel_registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  for (const core::type_info_record* t = &node.node_type_info(); t != nullptr; t = t->parent) {
    if (t->name == nullptr) continue;
    auto found = r.factories.find({t->name, t->version != nullptr ? t->version : ""});
    if (found != r.factories.end()) return found->second;
  }
  return nullptr;
}

class host_evaluation_kernel final : public kernel {
 public:
  explicit host_evaluation_kernel(const graph::node_base& node) : node_(node) {}

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context& context) const override {
    core::property_map empty;
    core::property_map& evaluation = context.evaluation != nullptr ? *context.evaluation : empty;
    if (!node_.evaluate_on_host_with_context(outputs, inputs, evaluation)) {
      INFERIUM_THROW("The host device could not compute ", node_text(node_));
    }
  }

 private:
  // The plan that holds the kernel holds the model, and so the node.
  const graph::node_base& node_;
};

}  // namespace

kernel::~kernel() = default;

void register_kernel(const std::string& type_name, const std::string& version, kernel_factory factory) {
  INFERIUM_CHECK(factory != nullptr, "a kernel registration needs a factory");
  kernel_registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.factories[{type_name, version}] = factory;
}

kernel_registration::kernel_registration(const char* type_name, const char* version, kernel_factory factory) {
  register_kernel(type_name, version, factory);
}

bool has_registered_kernel(const graph::node_base& node) { return find_factory(node) != nullptr; }

kernel_ptr make_host_evaluation_kernel(const graph::node_base& node) {
  return std::make_unique<host_evaluation_kernel>(node);
}

kernel_ptr make_kernel(const graph::node_base& node) {
  if (kernel_factory factory = find_factory(node)) return factory(node);
  if (node.has_evaluate()) return make_host_evaluation_kernel(node);
  return nullptr;
}

core::tensor_handle& output_shaped(tensor_list& outputs, std::size_t index, const core::static_shape& shape) {
  INFERIUM_CHECK(index < outputs.size(), "output ", index, " of ", outputs.size());
  core::tensor_handle& out = outputs[index];
  if (!core::handle_is_set(out)) {
    INFERIUM_THROW("Output ", index, " has no tensor");
  }
  const core::static_shape& current = core::tensor_handle_shape(out);
  if (current == shape) return out;
  const bool empty = current.size() == 1 && current[0] == 0;
  if (!empty) {
    INFERIUM_THROW("A kernel computed the shape ", core::static_shape_text(shape), " for output ", index,
                   " of shape ", core::static_shape_text(current));
  }
  core::tensor_handle_set_shape(out, shape);
  return out;
}

}  // namespace inferium::compute
