#pragma once
// Device copies of the constant tensors of the device program's steps, kept per device group and
// per constant expression so that steps using the same constant share one device tensor. A
// process-wide registry lets compiled models made with the same cache key text share one cache
// while any of them is alive. The host group ("CPU") keeps the host tensors themselves.

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "inferium/core/tensor.hpp"
#include "inferium/dispatcher/device_context.hpp"
#include "inferium/plugin/program_build/constant_expression.hpp"

namespace inferium::dispatcher {
class plugin_dispatcher;
}

namespace inferium::plugin {

// Name of the group whose entries are the host tensors.
inline constexpr const char* host_group_name = "CPU";

using constant_tensor_map = std::unordered_map<constant_expression_ptr, core::tensor_handle,
                                               constant_expression_key_hash, constant_expression_key_equal>;

struct constant_cache {
  std::unordered_map<std::string, constant_tensor_map> groups;
  std::mutex entries_lock;
  std::mutex device_lock;
  std::shared_ptr<dispatcher::plugin_dispatcher> dispatcher;
  dispatcher::device_context_handle context;
  std::string own_group;
};

using constant_cache_ptr = std::shared_ptr<constant_cache>;

// An empty key gives a private cache; otherwise the cache registered under the key while it is
// alive, else a new one that the key then names.
constant_cache_ptr cached_build_by_key(const std::string& key,
                                       std::shared_ptr<dispatcher::plugin_dispatcher> dispatcher,
                                       const std::string& own_group);
constant_cache_ptr make_constant_cache(std::shared_ptr<dispatcher::plugin_dispatcher> dispatcher,
                                       const std::string& own_group);
// Whether the registry holds an entry for the key: from the first cached_build_by_key of the key
// until the cache it made is destroyed.
bool constant_cache_key_is_registered(const std::string& key);

// Reserves an empty entry (an existing entry is kept).
void keyed_cache_insert(constant_cache& cache, const constant_expression_ptr& key, const std::string& group);
// Makes the tensors of every reserved entry, the keys of one group in parallel chunks.
void keyed_cache_refresh(constant_cache& cache);
// The entry's tensor, made now when it is missing or only reserved.
core::tensor_handle keyed_cache_find(constant_cache& cache, const constant_expression_ptr& key,
                                     const std::string& group);
// True when the group of `own_device_name` holds an entry for the key (own_group plays no part).
bool keyed_cache_has_plugin_group(constant_cache& cache, const constant_expression_ptr& key,
                                  const std::string& own_device_name);
// Evaluates the key, makes its tensor in the group (a device copy, or the host tensor for "CPU")
// and stores it. The caller holds entries_lock.
core::tensor_handle build_cache_entry(constant_cache& cache, const constant_expression_ptr& key,
                                      const std::string& group);

// How many contiguous chunks of `count` items run in parallel (at most the runtime's
// concurrency), and the [begin, end) items of chunk d: chunk sizes differ by at most one, the
// larger chunks first.
std::uint64_t parallel_chunk_count(std::uint64_t count);
std::pair<std::uint64_t, std::uint64_t> parallel_chunk_range(std::uint64_t count, std::uint64_t chunks,
                                                             std::uint64_t d);

}  // namespace inferium::plugin
