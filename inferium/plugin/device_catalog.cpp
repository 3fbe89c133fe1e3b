#include "inferium/plugin/device_catalog.hpp"

#include <map>
#include <mutex>

#include "inferium/core/errors.hpp"
#include "inferium/level_zero/device_name_prefix.hpp"
#include "inferium/plugin/level_zero_catalog_backend.hpp"
#include "inferium/plugin/options/plugin_options.hpp"

namespace inferium::plugin {

namespace {

constexpr std::string_view kind_name_level_zero = "level zero device kind";
constexpr std::string_view kind_name_one = "kind-1 back-end";
constexpr std::string_view kind_name_other = "unknown back-end id";
static_assert(kind_name_level_zero.size() == 22 && kind_name_one.size() == 15 &&
              kind_name_other.size() == 19);
// Follows every id in the joined list of a lister's devices.
constexpr std::string_view id_separator = " ";

struct lister_maker_table {
  std::mutex mutex;
  std::map<std::int32_t, device_lister_maker> replaced;
};

lister_maker_table& maker_table() {
  static lister_maker_table table;
  return table;
}

device_lister_maker builtin_lister_maker(std::int32_t kind) {
  if (kind == level_zero_backend_kind) {
    return [](const option_set& options) -> std::shared_ptr<device_lister> {
      return std::make_shared<level_zero_catalog_lister>(options);
    };
  }
  return {};
}

}  // namespace

device_lister_maker find_device_lister_maker(std::int32_t kind) {
  {
    lister_maker_table& table = maker_table();
    std::lock_guard<std::mutex> lock(table.mutex);
    const auto found = table.replaced.find(kind);
    if (found != table.replaced.end()) return found->second;
  }
  return builtin_lister_maker(kind);
}

device_lister_maker set_device_lister_maker(std::int32_t kind, device_lister_maker maker) {
  lister_maker_table& table = maker_table();
  std::lock_guard<std::mutex> lock(table.mutex);
  device_lister_maker previous;
  const auto found = table.replaced.find(kind);
  if (found != table.replaced.end()) {
    previous = std::move(found->second);
    table.replaced.erase(found);
  }
  if (maker) table.replaced.emplace(kind, std::move(maker));
  return previous;
}

std::string_view backend_kind_name(std::int32_t kind) {
  if (kind == level_zero_backend_kind) return kind_name_level_zero;
  if (kind == 1) return kind_name_one;
  return kind_name_other;
}

void log_formatted_at_level1(const level_zero::logger& log, const char* format, const std::string& argument) {
  if (!level_zero::logger_enabled(log, 1)) return;
  level_zero::log_line(log, 1, level_zero::format_printf(format, argument.c_str()));
}

device_catalog::device_catalog(const std::vector<std::int32_t>& kinds, const option_set& options)
    : log_(level_zero::logger_init(catalog_logger_name, level_zero::default_logger().level)) {
  std::vector<dispatcher::impl_handle<device_lister>> candidates;
  for (const std::int32_t kind : kinds) {
    const std::string name(backend_kind_name(kind));
    if (level_zero::logger_enabled(log_, 3)) {
      level_zero::log_line(log_, 3, level_zero::format_printf("Trying the back-end kind %s", name.c_str()));
    }
    const device_lister_maker maker = find_device_lister_maker(kind);
    if (!maker) continue;
    dispatcher::impl_handle<device_lister> handle(maker(options), nullptr);
    if (!handle) continue;
    const std::vector<std::string> ids = handle->list_device_ids();
    if (ids.empty()) continue;
    std::string joined;
    for (const std::string& id : ids) joined.append(id).append(id_separator);
    if (level_zero::logger_enabled(log_, 3)) {
      level_zero::log_line(
          log_, 3,
          level_zero::format_printf("Back-end kind %s found the devices %s", name.c_str(), joined.c_str()));
    }
    candidates.push_back(std::move(handle));
  }
  if (candidates.empty()) candidates.emplace_back();
  active_backend_ = candidates.front();
  if (active_backend_) {
    if (level_zero::logger_enabled(log_, 2)) {
      level_zero::log_line(
          log_, 2,
          level_zero::format_printf("Using the device back-end %s", active_backend_->backend_name().c_str()));
    }
  } else if (level_zero::logger_enabled(log_, 1)) {
    level_zero::log_line(log_, 1, catalog_no_backend_message);
  }
}

std::vector<std::string> device_catalog::list_device_ids() const {
  if (!active_backend_) return {};
  return active_backend_->list_device_ids();
}

std::string device_catalog::backend_name() const {
  if (!active_backend_) return {};
  return active_backend_->backend_name();
}

std::string device_catalog::resolve_device_id(std::string_view requested, const std::string& hint) const {
  if (requested != platform_auto_value) return std::string(requested);
  if (!hint.empty()) return level_zero::device_name_before_last_dot(hint);
  const std::vector<std::string> ids = list_device_ids();
  if (ids.empty()) INFERIUM_THROW(catalog_no_platform_device);
  return level_zero::device_name_before_last_dot(ids.front());
}

std::uint64_t device_catalog::native_handle() const {
  if (!active_backend_) INFERIUM_THROW(catalog_no_backend_error);
  return active_backend_->native_handle();
}

std::uint32_t device_catalog::backend_value() const {
  if (!active_backend_) INFERIUM_THROW(catalog_no_backend_error);
  return active_backend_->backend_value();
}

std::shared_ptr<backend_device> device_catalog::get_device(const std::string& id) const {
  if (level_zero::logger_enabled(log_, 3)) {
    level_zero::log_line(log_, 3, level_zero::format_printf("Looking up the device '%s'", id.c_str()));
  }
  if (!active_backend_) {
    if (level_zero::logger_enabled(log_, 1)) level_zero::log_line(log_, 1, catalog_no_device_message);
    return nullptr;
  }
  std::shared_ptr<backend_device> device =
      id.empty() ? active_backend_->get_default_device() : active_backend_->get_device(id);
  if (device) {
    if (level_zero::logger_enabled(log_, 3)) {
      level_zero::log_line(log_, 3,
                           level_zero::format_printf("Found the device '%s'", device->device_name().c_str()));
    }
    return device;
  }
  if (level_zero::logger_enabled(log_, 1)) level_zero::log_line(log_, 1, catalog_no_device_message);
  return nullptr;
}

bool device_catalog::has_feature_a() const { return active_backend_ && active_backend_->has_feature_a(); }
bool device_catalog::has_feature_b() const { return active_backend_ && active_backend_->has_feature_b(); }
bool device_catalog::has_feature_c() const { return active_backend_ && active_backend_->has_feature_c(); }

void device_catalog::register_backend_options(option_registry& registry) {
  if (active_backend_) active_backend_->register_options(registry);
}

void device_catalog::update_config(const option_set& options) {
  log_.level = get_log_level(options);
  if (active_backend_) active_backend_->update_config(options);
}

std::shared_ptr<device_catalog> make_device_catalog(const std::vector<std::int32_t>& kinds,
                                                    const option_set& options) {
  return std::make_shared<device_catalog>(kinds, options);
}

}  // namespace inferium::plugin
