#include "platform/unit_support/program_store.hpp"

#include <mutex>

#include "platform/unit_support/support_services.hpp"

namespace inferium::unit_support {

units::unit_run_status host_program_store::add(std::string_view name,
                                               const units::program_image_record& record,
                                               std::string_view metadata) {
  host_support_services& services = support_services_instance();
  if (name.empty()) return services.make_status(-3, "a program needs a name");
  if (!record.data && record.size > 0) {
    return services.make_status(-3, "program " + std::string(name) + " has a size but no image");
  }
  auto program = std::make_shared<units::stored_program>();
  program->format = record.format;
  const auto* bytes = static_cast<const std::uint8_t*>(record.data);
  program->image.assign(bytes, bytes + (bytes ? record.size : 0));
  program->options = record.options;
  program->metadata.assign(metadata);
  std::unique_lock<std::shared_mutex> lock(mutex_);
  if (!programs_.emplace(std::string(name), std::move(program)).second) {
    lock.unlock();
    return services.make_status(-3, "the program store already holds a program named " + std::string(name));
  }
  return 0;
}

std::shared_ptr<const units::stored_program> host_program_store::find(std::string_view name) const {
  std::shared_lock<std::shared_mutex> lock(mutex_);
  auto it = programs_.find(name);
  return it == programs_.end() ? nullptr : it->second;
}

std::vector<std::string> host_program_store::names() const {
  std::shared_lock<std::shared_mutex> lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [name, program] : programs_) out.push_back(name);
  return out;
}

}  // namespace inferium::unit_support
