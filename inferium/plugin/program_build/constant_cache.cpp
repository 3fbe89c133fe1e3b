#include "inferium/plugin/program_build/constant_cache.hpp"

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <vector>

#include "inferium/core/errors.hpp"
#include "inferium/core/hashing.hpp"
#include "inferium/dispatcher/plugin_dispatcher.hpp"
#include "inferium/plugin/program_build/constant_evaluation.hpp"

namespace inferium::plugin {
namespace {

struct key_text_hash {
  std::size_t operator()(const std::string& text) const {
    return static_cast<std::size_t>(core::fnv1a_64(text));
  }
};

struct constant_cache_registry {
  // Recursive: a cache that a failed build drops while the registry is locked takes its entry out
  // on the same thread.
  std::recursive_mutex mutex;
  std::unordered_map<std::string, std::weak_ptr<constant_cache>, key_text_hash> entries;
  constant_cache_registry() {
    entries.max_load_factor(1.0f);
    entries.rehash(8);
  }
};

// Never destroyed: a cache released at process exit, after the registry's static would be gone,
// still drops its entry.
constant_cache_registry& registry() {
  static constant_cache_registry* const instance = new constant_cache_registry();
  return *instance;
}

// Deletes a keyed cache and drops its registry entry, unless the key names a newer cache by then
// (one made between the last owner's release and this deletion).
struct registered_cache_deleter {
  std::string key;
  void operator()(constant_cache* cache) const {
    delete cache;
    constant_cache_registry& r = registry();
    std::lock_guard<std::recursive_mutex> lock(r.mutex);
    auto found = r.entries.find(key);
    if (found != r.entries.end() && found->second.expired()) r.entries.erase(found);
  }
};

const std::string& effective_group(const constant_cache& cache, const std::string& name) {
  return cache.own_group.empty() ? name : cache.own_group;
}

constant_tensor_map& group_map(constant_cache& cache, const std::string& group) {
  auto it = cache.groups.find(group);
  if (it == cache.groups.end()) {
    it = cache.groups.emplace(group, constant_tensor_map()).first;
    it->second.max_load_factor(1.0f);
    it->second.rehash(8);
  }
  return it->second;
}

}  // namespace

namespace {

void set_up_cache(constant_cache& cache, std::shared_ptr<dispatcher::plugin_dispatcher> dispatcher,
                  const std::string& own_group) {
  cache.groups.max_load_factor(1.0f);
  cache.groups.rehash(8);
  cache.dispatcher = std::move(dispatcher);
  cache.own_group = own_group;
}

}  // namespace

constant_cache_ptr make_constant_cache(std::shared_ptr<dispatcher::plugin_dispatcher> dispatcher,
                                       const std::string& own_group) {
  auto cache = std::make_shared<constant_cache>();
  set_up_cache(*cache, std::move(dispatcher), own_group);
  return cache;
}

constant_cache_ptr cached_build_by_key(const std::string& key,
                                       std::shared_ptr<dispatcher::plugin_dispatcher> dispatcher,
                                       const std::string& own_group) {
  if (key.empty()) return make_constant_cache(std::move(dispatcher), own_group);
  constant_cache_registry& r = registry();
  std::lock_guard<std::recursive_mutex> lock(r.mutex);
  std::weak_ptr<constant_cache>& entry = r.entries[key];
  if (constant_cache_ptr alive = entry.lock()) return alive;
  // The deleter takes the entry out again when the last owner lets the cache go.
  constant_cache_ptr made(new constant_cache(), registered_cache_deleter{key});
  set_up_cache(*made, std::move(dispatcher), own_group);
  entry = made;
  return made;
}

bool constant_cache_key_is_registered(const std::string& key) {
  constant_cache_registry& r = registry();
  std::lock_guard<std::recursive_mutex> lock(r.mutex);
  return r.entries.count(key) != 0;
}

void keyed_cache_insert(constant_cache& cache, const constant_expression_ptr& key, const std::string& group) {
  INFERIUM_CHECK(key != nullptr, "A constant cache entry needs a constant expression");
  std::lock_guard<std::mutex> lock(cache.entries_lock);
  group_map(cache, effective_group(cache, group)).emplace(key, core::tensor_handle());
}

core::tensor_handle build_cache_entry(constant_cache& cache, const constant_expression_ptr& key,
                                      const std::string& group) {
  core::tensor_handle host = evaluate_constant_expression(key);
  if (group == host_group_name) {
    group_map(cache, group)[key] = host;
    return host;
  }
  core::tensor_handle device;
  {
    std::lock_guard<std::mutex> lock(cache.device_lock);
    INFERIUM_CHECK(cache.dispatcher != nullptr, "The constant cache has no dispatcher to reach the device ",
                   group);
    cache.context = dispatcher::device_context_handle();
    cache.context = cache.dispatcher->get_default_context(group);
    INFERIUM_CHECK(static_cast<bool>(cache.context), "The device ", group, " gave no device context");
    device = cache.context->make_context_tensor(core::tensor_handle_element_type(host),
                                                core::tensor_handle_shape(host));
  }
  core::tensor_handle_copy_into(host, device);
  // The entry exists for every reserved key, so parallel refresh chunks only assign to it; a find
  // holds entries_lock for the whole call.
  auto& inner = cache.groups.at(group);
  auto it = inner.find(key);
  if (it == inner.end()) {
    inner.emplace(key, device);
  } else {
    it->second = device;
  }
  return device;
}

std::uint64_t parallel_chunk_count(std::uint64_t count) {
  const int concurrency = tbb::this_task_arena::max_concurrency();
  return std::min<std::uint64_t>(count, static_cast<std::uint64_t>(std::max(concurrency, 1)));
}

std::pair<std::uint64_t, std::uint64_t> parallel_chunk_range(std::uint64_t count, std::uint64_t chunks,
                                                             std::uint64_t d) {
  if (chunks == 0) return {0, 0};
  const std::uint64_t b = (count + chunks - 1) / chunks;
  if (b == 0) return {0, 0};
  const std::uint64_t c = count - chunks * (b - 1);
  const std::uint64_t begin = d <= c ? d * b : c * b + (d - c) * (b - 1);
  const std::uint64_t length = d < c ? b : b - 1;
  return {begin, begin + length};
}

void keyed_cache_refresh(constant_cache& cache) {
  std::lock_guard<std::mutex> lock(cache.entries_lock);
  for (auto& [name, inner] : cache.groups) {
    std::vector<constant_expression_ptr> keys;
    keys.reserve(inner.size());
    for (const auto& entry : inner) keys.push_back(entry.first);
    const std::string group = name;
    auto process = [&, &inner = inner](std::uint64_t k) {
      auto it = inner.find(keys[k]);
      if (it == inner.end() || core::handle_is_null(it->second)) build_cache_entry(cache, keys[k], group);
    };
    const std::uint64_t n = parallel_chunk_count(keys.size());
    if (n <= 1) {
      for (std::uint64_t k = 0; k < keys.size(); ++k) process(k);
      continue;
    }
    tbb::parallel_for(std::uint64_t{0}, n, [&](std::uint64_t d) {
      const auto [begin, end] = parallel_chunk_range(keys.size(), n, d);
      for (std::uint64_t k = begin; k < end; ++k) process(k);
    });
  }
}

core::tensor_handle keyed_cache_find(constant_cache& cache, const constant_expression_ptr& key,
                                     const std::string& group) {
  INFERIUM_CHECK(key != nullptr, "A constant cache entry needs a constant expression");
  std::lock_guard<std::mutex> lock(cache.entries_lock);
  const std::string effective = effective_group(cache, group);
  constant_tensor_map& inner = group_map(cache, effective);
  auto it = inner.find(key);
  if (it != inner.end() && core::handle_is_set(it->second)) return it->second;
  return build_cache_entry(cache, key, effective);
}

bool keyed_cache_has_plugin_group(constant_cache& cache, const constant_expression_ptr& key,
                                  const std::string& own_device_name) {
  std::lock_guard<std::mutex> lock(cache.entries_lock);
  auto it = cache.groups.find(own_device_name);
  return it != cache.groups.end() && it->second.count(key) != 0;
}

}  // namespace inferium::plugin
