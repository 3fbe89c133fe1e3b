#pragma once
// The program store of a host device: program images by name, each kept as a copy with its
// format, build options and metadata text.

#include <map>
#include <memory>
#include <shared_mutex>
#include <string>

#include "inferium/units/framework/unit_support_interface.hpp"
#include "platform/unit_support/export.hpp"

namespace inferium::unit_support {

class INFERIUM_UNITS_HOST_API host_program_store final : public units::unit_program_store {
 public:
  // -3 for an empty name, a record without bytes or a name already present (the first stays).
  units::unit_run_status add(std::string_view name, const units::program_image_record& record,
                             std::string_view metadata) override;
  std::shared_ptr<const units::stored_program> find(std::string_view name) const override;
  std::vector<std::string> names() const override;

 private:
  mutable std::shared_mutex mutex_;
  std::map<std::string, std::shared_ptr<const units::stored_program>, std::less<>> programs_;
};

}  // namespace inferium::unit_support
