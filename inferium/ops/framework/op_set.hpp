#pragma once
// A named catalogue of operation types: for every type its static type record and a factory of
// default-constructed objects, with lookup of a type by name in any letter case.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>

#include "inferium/core/export.hpp"
#include "inferium/core/type_info.hpp"
#include "inferium/graph/node_base.hpp"

namespace inferium::ops {

// Creates a fresh, default-constructed operation object (unconnected, not validated); the caller
// owns it. Registered factories are stateless, so the callable holds them inline.
using op_factory = std::function<std::unique_ptr<graph::node_base>()>;

// Ordering of records by name text, then version text.
struct INFERIUM_API type_info_record_order {
  bool operator()(const core::type_info_record& a, const core::type_info_record& b) const {
    return core::type_info_record_less(a, b);
  }
};

struct INFERIUM_API type_info_record_equality {
  bool operator()(const core::type_info_record& a, const core::type_info_record& b) const {
    return core::type_info_record_equal(a, b);
  }
};

// The upper-cased copy of a type name under the process's global locale: the key under which
// names are matched without regard to letter case.
INFERIUM_API std::string op_set_name_key(const std::string& name);

class INFERIUM_API op_set {
 public:
  using factory_map = std::unordered_map<core::type_info_record, op_factory, core::type_info_record_hasher,
                                         type_info_record_equality>;
  using record_set = std::set<core::type_info_record, type_info_record_order>;
  using record_map = std::map<std::string, core::type_info_record>;

  op_set();
  explicit op_set(const std::string& name);
  op_set(const op_set&) = delete;
  virtual ~op_set();

  // Replaces everything but the mutex with copies of other's content; locks neither set, so it
  // must not run while either is being filled.
  op_set& operator=(const op_set& other);

  // Registers one type; the caller holds mutex(). An equal record already listed stays as it is;
  // the name entries and the factory are overwritten.
  void insert(const std::string& name, const core::type_info_record& record, op_factory factory);

  // The factory stored for `record`; std::out_of_range when the record was never inserted.
  const op_factory& factory_at(const core::type_info_record& record) const;

  // A new object of the type registered under `name` in any letter case, or null when no type is.
  std::unique_ptr<graph::node_base> create_ignoring_case(const std::string& name) const;

  // Read accessors of a finished set; they take no lock.
  const std::string& name() const { return name_; }
  const record_set& types() const { return types_; }
  // The record registered last under exactly `name`, or null.
  const core::type_info_record* find_by_name(const std::string& name) const;
  // The record registered last under any casing of `name`, or null.
  const core::type_info_record* find_ignoring_case(const std::string& name) const;
  bool contains(const core::type_info_record& record) const { return types_.count(record) != 0; }
  // Holds `name` in any letter case.
  bool contains_name(const std::string& name) const { return find_ignoring_case(name) != nullptr; }

  // Guards insertion; taken only by the registration code.
  std::mutex& mutex() const { return mutex_; }

 private:
  factory_map factories_;
  std::string name_;
  record_set types_;
  record_map by_name_;
  record_map by_key_;
  mutable std::mutex mutex_;
};

}  // namespace inferium::ops
