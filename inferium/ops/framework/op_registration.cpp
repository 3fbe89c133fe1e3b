#include "inferium/ops/framework/op_registration.hpp"

#include <string>

namespace inferium::ops {

void register_op_type(op_set& set, op_record_getter record, op_factory_function factory) {
  // The name is copied before the lock is taken.
  const std::string name(record().name);
  std::lock_guard<std::mutex> lock(set.mutex());
  set.insert(name, record(), op_factory(factory));
}

}  // namespace inferium::ops
