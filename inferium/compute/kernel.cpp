/*
 * Chooses and makes the kernel that runs a graph node. One registry, filled from the library's
 * kernel table when first used and extended by later registrations, maps a type name and version
 * to a factory; a node without one falls back to its own host evaluation. A fused pattern can also
 * be taken apart again into a chain of single kernels, made through the same look-up, that pass
 * intermediate values along. The registry's maps are read and changed under its mutex, while
 * factories are called outside it.
 */
#include "inferium/compute/kernel.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <string_view>
#include <utility>

#include "inferium/compute/node_text.hpp"
#include "inferium/core/errors.hpp"
#include "inferium/core/static_shape_text.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/node_base.hpp"

namespace inferium::compute {

namespace {

using kernel_key = std::pair<std::string, std::string>;

// Orders keys by (type name, version) and finds them by views, so that a look-up (one for each
// type of a node's chain) makes no strings.
struct kernel_key_less {
  using is_transparent = void;
  using key_view = std::pair<std::string_view, std::string_view>;
  static key_view view(const kernel_key& k) { return {k.first, k.second}; }
  static key_view view(const key_view& k) { return k; }
  template <typename A, typename B>
  bool operator()(const A& a, const B& b) const {
    return view(a) < view(b);
  }
};

// The constructor takes no lock on `mutex`: it runs inside the initialisation of a function's
// static, which one thread does while others wait.
struct kernel_registry {
  // The look-up over the library's kernel table, its entries added in order.
  kernel_registry() {
    // A later entry of the same type and version replaces an earlier one. An entry carries one
    // kind of factory and null for the other, hence the two tests.
    for (const kernel_table::entry& e : library_kernel_table().entries()) {
      if (e.factory != nullptr) factories[{e.type_name, e.version}] = e.factory;
      if (e.fused_factory != nullptr) fused_factories[{e.type_name, e.version}] = e.fused_factory;
    }
  }

  std::mutex mutex;
  std::map<kernel_key, kernel_factory, kernel_key_less> factories;
  std::map<kernel_key, fused_kernel_factory, kernel_key_less> fused_factories;
};

kernel_registry& registry() {
  // Built by the first registration or look-up (or by the start-up sequence), so it is destroyed
  // after every static built later (any static that builds a plan), when the library is unloaded.
  static kernel_registry instance;
  return instance;
}

// Walks from the node's own type up through its parents and takes the first match, so a factory
// for a derived type wins over its base's. The caller holds the registry's mutex; null means that
// no type of the chain is registered.
template <typename Factory>
Factory find_in(const std::map<kernel_key, Factory, kernel_key_less>& factories,
                const graph::node_base& node) {
  for (const core::type_info_record* t = &node.node_type_info(); t != nullptr; t = t->parent) {
    if (t->name == nullptr) continue;
    auto found = factories.find(kernel_key_less::key_view(
        t->name, t->version != nullptr ? std::string_view(t->version) : std::string_view()));
    if (found != factories.end()) return found->second;
  }
  return nullptr;
}

// The chain of a fused kernel run one operation at a time, each by its own kernel, with
// intermediate values of its own.
class unfused_chain_kernel final : public kernel {
 public:
  // An input of one operation of the chain: the value before it, a constant, or an extra input.
  struct source {
    // chain: the value before the operation; earlier: the value before that one (the product of a
    // swish reads the value its sigmoid read).
    enum class kind { chain, earlier, constant, extra } what = kind::chain;
    core::tensor_handle constant;
    std::size_t extra = 0;  // index among the fused kernel's inputs
  };
  // One operation with what it reads and the type and shape of its output. The first link's
  // `inputs` stays empty, because run() hands it the head's inputs directly.
  struct link {
    kernel_ptr kernel;
    std::vector<source> inputs;
    core::element_type type;
    core::static_shape shape;
  };

  unfused_chain_kernel(std::size_t head_inputs, std::vector<link> links)
      : head_inputs_(head_inputs), links_(std::move(links)) {}

  // For a head, a sigmoid and a product: the head's result becomes `current`; after the sigmoid it
  // has moved to `earlier` and `current` is the sigmoid's; the product reads both and writes the
  // caller's output.
  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context& context) const override {
    INFERIUM_CHECK(inputs.size() >= head_inputs_, "a fused chain takes ", head_inputs_, " inputs at least");
    core::tensor_handle current;
    core::tensor_handle earlier;
    for (std::size_t k = 0; k < links_.size(); ++k) {
      const link& l = links_[k];
      tensor_list in;
      if (k == 0) {
        in.assign(inputs.begin(), inputs.begin() + static_cast<std::ptrdiff_t>(head_inputs_));
      } else {
        for (const source& s : l.inputs) {
          if (s.what == source::kind::chain) {
            in.push_back(current);
          } else if (s.what == source::kind::earlier) {
            in.push_back(earlier);
          } else if (s.what == source::kind::constant) {
            in.push_back(s.constant);
          } else {
            INFERIUM_CHECK(s.extra < inputs.size(), "a fused chain lacks its input ", s.extra);
            in.push_back(inputs[s.extra]);
          }
        }
      }
      if (k + 1 == links_.size()) {
        l.kernel->run(outputs, in, context);
        return;
      }
      tensor_list out{core::tensor_handle_allocate(l.type, l.shape, core::make_default_allocator())};
      l.kernel->run(out, in, context);
      earlier = current;
      current = out[0];
    }
  }

  // One link on host evaluation is enough for the plan to list the whole step as host evaluated.
  bool runs_host_evaluation() const override {
    return std::any_of(links_.begin(), links_.end(),
                       [](const link& l) { return l.kernel->runs_host_evaluation(); });
  }

 private:
  std::size_t head_inputs_;
  std::vector<link> links_;
};

class host_evaluation_kernel final : public kernel {
 public:
  explicit host_evaluation_kernel(const graph::node_base& node) : node_(node) {}

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context& context) const override {
    // Without a context from the caller a local map serves, and what the evaluation puts there is
    // gone after the run.
    core::property_map empty;
    core::property_map& evaluation = context.evaluation != nullptr ? *context.evaluation : empty;
    if (!node_.evaluate_on_host_with_context(outputs, inputs, evaluation)) {
      INFERIUM_THROW("The host device could not compute ", node_text(node_));
    }
  }

  bool runs_host_evaluation() const override { return true; }

 private:
  // The plan that holds the kernel holds the model, and so the node.
  const graph::node_base& node_;
};

// The lock covers the look-up alone, and the factory is called after it is released: the mutex is
// not recursive, so a factory that looks up another kernel would otherwise deadlock.
kernel_factory find_factory(const graph::node_base& node) {
  kernel_registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  return find_in(r.factories, node);
}

}  // namespace

kernel::~kernel() = default;

// A second registration of the same type and version replaces the first. Null is refused, so a
// null look-up can mean that none is registered.
void register_fused_kernel(const std::string& type_name, const std::string& version,
                           fused_kernel_factory factory) {
  INFERIUM_CHECK(factory != nullptr, "a fused kernel registration needs a factory");
  kernel_registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.fused_factories[{type_name, version}] = factory;
}

fused_kernel_factory find_fused_kernel_factory(const graph::node_base& node) {
  kernel_registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  return find_in(r.fused_factories, node);
}

// Returns null when the chain cannot be run apart: a needed sigmoid is missing, an operation lacks
// a single output of static shape, no kernel is found, or an operation does not read the one
// before it. `head` is a ready kernel for `node`, or null to have one made.
kernel_ptr make_unfused_chain_kernel(const graph::node_base& node, const fused_tail& tail, kernel_ptr head) {
  using link = unfused_chain_kernel::link;
  using source = unfused_chain_kernel::source;
  // The operations one after the other: a swish is its sigmoid, then its product (a hard swish
  // too, when it is not one hswish, and a hard sigmoid's gate); a GELU runs as one step of its own
  // (`gelu_at`: the GELU whose last operation the step's is, else null).
  std::vector<const graph::node_base*> chain{&node};
  // Runs in step with `chain`: a head followed by a swish and a GELU gives four entries, the last
  // one set and the others null.
  std::vector<const fused_operation*> gelu_at{nullptr};
  for (const fused_operation& op : tail) {
    if (op.what == fused_operation::kind::swish || op.what == fused_operation::kind::hard_sigmoid_gate ||
        (op.what == fused_operation::kind::hard_swish && op.sigmoid != nullptr)) {
      if (op.sigmoid == nullptr) return nullptr;
      chain.push_back(op.sigmoid);
      gelu_at.push_back(nullptr);
    }
    chain.push_back(op.node);
    const bool gelu =
        op.what == fused_operation::kind::gelu_erf || op.what == fused_operation::kind::gelu_tanh;
    gelu_at.push_back(gelu ? &op : nullptr);
  }
  std::vector<link> links;
  const graph::node_base* previous = &node;
  const graph::node_base* before_previous = nullptr;
  // Extras are numbered after the head's inputs, in the order they are met: with a head of two
  // inputs the first gets index 2 and the next 3. The caller of run() must pass them in that
  // order.
  std::size_t extra = node.input_count();
  for (std::size_t k = 0; k < chain.size(); ++k) {
    const graph::node_base& current = *chain[k];
    link l;
    // run() allocates the intermediate values from this shape, so it must be known now.
    if (current.output_count() != 1 || !core::partial_shape_is_static(current.output_partial_shape(0)))
      return nullptr;
    l.type = current.output_element_type(0);
    l.shape = current.output_static_shape(0);
    if (gelu_at[k] != nullptr) {
      l.kernel = make_gelu_kernel(gelu_at[k]->what, l.shape);
      if (l.kernel == nullptr) return nullptr;
      l.inputs.push_back(source{});
      before_previous = previous;
      previous = &current;
      links.push_back(std::move(l));
      continue;
    }
    l.kernel = k == 0 && head != nullptr ? std::move(head) : make_kernel(current);
    if (l.kernel == nullptr) return nullptr;
    if (k > 0) {
      bool chained = false;
      bool read_earlier = false;
      for (std::uint64_t i = 0; i < current.input_count(); ++i) {
        const graph::node_base* from = current.input_source_node_ptr(i);
        source s;
        if (from == previous && !chained) {
          // `before_previous` is null for the first operation after the head, so the null test
          // keeps an input without a source node from matching it.
          chained = true;
        } else if (from == before_previous && from != nullptr && !read_earlier) {
          read_earlier = true;
          s.what = source::kind::earlier;
        } else if (auto* constant = dynamic_cast<const graph::constant_node*>(from)) {
          s.what = source::kind::constant;
          s.constant = constant->as_tensor();
        } else {
          s.what = source::kind::extra;
          s.extra = extra++;
        }
        l.inputs.push_back(std::move(s));
      }
      if (!chained) return nullptr;
      // Shifted in the same way as `earlier` and `current` in run(), so that the sources recorded
      // here name the values held there.
      before_previous = previous;
      previous = &current;
    }
    links.push_back(std::move(l));
  }
  return std::make_unique<unfused_chain_kernel>(node.input_count(), std::move(links));
}

void register_kernel(const std::string& type_name, const std::string& version, kernel_factory factory) {
  INFERIUM_CHECK(factory != nullptr, "a kernel registration needs a factory");
  kernel_registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.factories[{type_name, version}] = factory;
}

// The registry reads the library's table once, when it is built, so an entry added to that table
// afterwards is not found by look-ups.
void kernel_table::add(const char* type_name, const char* version, kernel_factory factory) {
  INFERIUM_CHECK(factory != nullptr, "a kernel table entry needs a factory");
  entries_.push_back(entry{type_name, version, factory, nullptr});
}

void kernel_table::add_fused(const char* type_name, const char* version, fused_kernel_factory factory) {
  INFERIUM_CHECK(factory != nullptr, "a fused kernel table entry needs a factory");
  entries_.push_back(entry{type_name, version, nullptr, factory});
}

void build_kernel_table() { (void)registry(); }

kernel_registration::kernel_registration(const char* type_name, const char* version, kernel_factory factory) {
  register_kernel(type_name, version, factory);
}

fused_kernel_registration::fused_kernel_registration(const char* type_name, const char* version,
                                                     fused_kernel_factory factory) {
  register_fused_kernel(type_name, version, factory);
}

// Host evaluation does not count: this can be false for a node that make_kernel still finds a
// kernel for.
bool has_registered_kernel(const graph::node_base& node) { return find_factory(node) != nullptr; }

kernel_ptr make_host_evaluation_kernel(const graph::node_base& node) {
  if (!node.has_evaluate()) return nullptr;
  return std::make_unique<host_evaluation_kernel>(node);
}

kernel_ptr make_unchecked_host_evaluation_kernel(const graph::node_base& node) {
  return std::make_unique<host_evaluation_kernel>(node);
}

// A registered factory has the last word: when it returns null, that null is passed on and host
// evaluation is not tried.
kernel_ptr make_kernel(const graph::node_base& node) {
  if (kernel_factory factory = find_factory(node)) return factory(node);
  return make_host_evaluation_kernel(node);
}

// For a computed shape of [2,3], an output already of shape [2,3] is returned as it is, one of
// shape [0] is given the new shape, and one of another shape, such as [3,2] or [0,4], is refused
// with an error. So is an output whose handle is not set.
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
