#pragma once
// The process-wide registries of processing units: key -> factory and key -> source path. Every
// unit registers one entry during the library's static initialisation; the first registration of a
// key wins, and a registration handle of a new key erases it again when released.
//
// A unit's source path is a fixed text the unit declares (a constant next to its key): callers read
// it back and stored files may hold it, so it keeps its contents and length when the unit's files
// move. It is not derived from where the source file lies and need not match it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "inferium/core/hashing.hpp"
#include "inferium/units/framework/unit_support_interface.hpp"

namespace inferium::units {

// Hashes a key's bytes with FNV-1a.
struct registry_key_hash {
  std::size_t operator()(const std::string& key) const {
    return static_cast<std::size_t>(core::fnv1a_64(std::string_view(key)));
  }
};

using unit_factory = std::function<std::unique_ptr<processing_unit>()>;

// What the factories of the second registry make: an entry whose construction adds a built-in
// program to the program store that the factory received (see program_entry.hpp).
class program_entry_base {
 public:
  virtual ~program_entry_base();
};
// The factories of the second registry receive the program store (by value) that their entry
// adds its program to.
using shared_unit_factory =
    std::function<std::unique_ptr<program_entry_base>(std::shared_ptr<unit_program_store>)>;

using release_action = std::function<void()>;

// The handle a registration returns: releasing it runs its action once (at the latest when the
// handle is destroyed).
class unit_registration {
 public:
  unit_registration() = default;
  explicit unit_registration(release_action action) : action_(std::move(action)) {}
  unit_registration(const unit_registration&) = delete;
  unit_registration& operator=(const unit_registration&) = delete;
  unit_registration(unit_registration&& other) noexcept : action_(std::move(other.action_)) {
    other.action_ = nullptr;
  }
  unit_registration& operator=(unit_registration&& other) noexcept {
    if (this != &other) {
      release();
      action_ = std::move(other.action_);
      other.action_ = nullptr;
    }
    return *this;
  }
  ~unit_registration() { release(); }
  // True for the handle of a new key until it is released; the handle of a duplicate
  // registration holds nothing.
  bool holds_entry() const noexcept { return static_cast<bool>(action_); }
  void release() {
    release_action action = std::move(action_);
    action_ = nullptr;
    if (action) action();
  }

 private:
  release_action action_;
};

template <class Factory>
struct basic_unit_registry {
  basic_unit_registry() {
    factories.max_load_factor(1.0f);
    factories.rehash(8);
    source_paths.max_load_factor(1.0f);
    source_paths.rehash(8);
  }
  std::mutex mutex;
  std::unordered_map<std::string, Factory, registry_key_hash> factories;
  std::unordered_map<std::string, std::string, registry_key_hash> source_paths;
  // Bookkeeping only: the place of each present key in the insertion sequence that both
  // registries share, so the order in which the start-up registrations ran can be read back.
  std::unordered_map<std::string, std::uint64_t, registry_key_hash> insertion_sequence;
};

using unit_registry = basic_unit_registry<unit_factory>;
using shared_unit_registry = basic_unit_registry<shared_unit_factory>;

unit_registry& unit_registry_instance();
shared_unit_registry& shared_unit_registry_instance();

// Removes one leading "::" from a key; every other key is copied unchanged.
std::string registry_key_normalize(std::string_view key);

// The next number of the insertion sequence shared by both registries (0 first); one number is
// taken per new key, under the inserting registry's lock.
std::uint64_t next_insertion_sequence();

template <class Factory>
unit_registration unit_registry_insert(basic_unit_registry<Factory>& registry, std::string_view key,
                                       const Factory& factory, std::string_view source_path) {
  std::string normalized = registry_key_normalize(key);
  std::lock_guard<std::mutex> lock(registry.mutex);
  auto [it, inserted] = registry.factories.emplace(normalized, factory);
  (void)it;
  if (!inserted) return unit_registration(release_action{});
  registry.source_paths.emplace(normalized, std::string(source_path));
  registry.insertion_sequence.emplace(normalized, next_insertion_sequence());
  auto* target = &registry;
  return unit_registration([target, normalized]() {
    std::lock_guard<std::mutex> release_lock(target->mutex);
    target->factories.erase(normalized);
    target->source_paths.erase(normalized);
    target->insertion_sequence.erase(normalized);
  });
}

// The source path stored for a present key; no value when the key is not registered.
template <class Factory>
std::optional<std::string> registered_source_path(basic_unit_registry<Factory>& registry,
                                                  std::string_view key) {
  const std::string normalized = registry_key_normalize(key);
  std::lock_guard<std::mutex> lock(registry.mutex);
  auto it = registry.source_paths.find(normalized);
  if (it == registry.source_paths.end()) return std::nullopt;
  return it->second;
}

// The insertion-sequence number of a present key; no value when the key is not registered.
template <class Factory>
std::optional<std::uint64_t> registered_insertion_sequence(basic_unit_registry<Factory>& registry,
                                                           std::string_view key) {
  const std::string normalized = registry_key_normalize(key);
  std::lock_guard<std::mutex> lock(registry.mutex);
  auto it = registry.insertion_sequence.find(normalized);
  if (it == registry.insertion_sequence.end()) return std::nullopt;
  return it->second;
}

unit_registration register_unit_factory(std::string_view key, unit_factory factory,
                                        std::string_view source_path);
unit_registration register_shared_unit_factory(std::string_view key, shared_unit_factory factory,
                                               std::string_view source_path);

// Creates the entry of the second registry registered under the key for the program store; null
// when the key is unknown or its factory fails. The factory runs outside the registry's lock.
std::unique_ptr<program_entry_base> create_shared_unit(std::string_view key,
                                                       std::shared_ptr<unit_program_store> store);
// The keys of the second registry, sorted.
std::vector<std::string> shared_unit_keys();

}  // namespace inferium::units
