#pragma once
// An operation type handed to a model reader on top of the operation sets: its type name, its
// version text and a factory of default-constructed objects. A reader that creates operations by
// name and version consults these before the sets.

#include <string>

#include "inferium/core/export.hpp"
#include "inferium/host/readers/model_reader.hpp"
#include "inferium/ops/framework/op_set.hpp"

namespace inferium::ops {

class INFERIUM_API op_type_addon : public host::reader_addon {
 public:
  op_type_addon(std::string name, std::string version, op_factory factory)
      : name_(std::move(name)), version_(std::move(version)), factory_(std::move(factory)) {}
  ~op_type_addon() override;

  const std::string& name() const { return name_; }
  const std::string& version() const { return version_; }
  const op_factory& factory() const { return factory_; }

 private:
  std::string name_;
  std::string version_;
  op_factory factory_;
};

}  // namespace inferium::ops
