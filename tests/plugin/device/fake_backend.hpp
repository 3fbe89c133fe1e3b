/*
 * A scoped_fake_backend installs a maker for the Level Zero kind, and each call of that maker
 * builds a fake_lister, which in turn builds one fake_device per id. Options given to the lister's
 * update_config go on to its devices, and lister and device each store the log level read from
 * them. A test follows the public members back down the same path: from the guard's listers to
 * their devices, and from there to the requests recorded. When the guard ends, the earlier maker
 * is put back, while listers and devices still held through shared pointers live on.
 */
#pragma once
// Devices and listers of a back-end of the tests' own: fixed facts derived from the device id,
// tensor requests recorded instead of served, and a guard that makes the catalog's Level Zero
// kind use such a lister for one test.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "inferium/level_zero/logger.hpp"
#include "inferium/plugin/device_catalog.hpp"
#include "inferium/plugin/options/plugin_options.hpp"

namespace inferium::testing {

// What one tensor request asked the device for.
struct tensor_request {
  // True when the request came through create_host_tensor, which receives no kinds and no handle
  // and so records -1, -1 and 0 for them.
  bool host = false;
  const void* context = nullptr;  // not kept: the device must not own its contexts
  core::element_type type;
  core::static_shape shape;
  std::int32_t tensor_kind = -1;
  std::int32_t memory_kind = -1;
  std::uint64_t handle = 0;
  // Read from the options passed with the request, so it can differ from the id of the device that
  // recorded it.
  std::string device_id_option;
};

class fake_device final : public plugin::backend_device {
 public:
  // `number` makes every fact of the device distinct from another device's.
  fake_device(std::string id, std::uint32_t number) : id_(std::move(id)), number_(number) {}

  std::string device_name() const override { return id_; }
  std::string get_full_name() const override { return "Fake device " + id_; }
  plugin::device_id16 get_id16() const override {
    plugin::device_id16 id{};
    // Device 1 counts up from 0x10 and device 2 from 0x20; the cast keeps only the low eight bits
    // of each sum.
    for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>(number_ * 16 + i);
    return id;
  }
  plugin::device_id8 get_id8() const override {
    plugin::device_id8 id{};
    // Device 1 starts at 0xa1 and device 2 at 0xa2, so neighbours share byte values, but at
    // shifted positions.
    for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>(0xa0 + number_ + i);
    return id;
  }
  std::uint32_t get_value_a() const override { return 100 + number_; }
  std::uint32_t get_value_b() const override { return 200 + number_; }
  // Above 32 bits on purpose of the value's type: device 1 gives 0x100000001, which would shrink
  // to 1 if a caller narrowed it.
  std::uint64_t get_number_a() const override { return 0x100000000ull + number_; }
  std::uint64_t get_number_b() const override { return 0x200000000ull + number_; }
  plugin::device_quad get_quad_info() const override { return {number_, 2, 0x1b, 4}; }
  // Alternates with the number, so devices 1 and 3 both give 1 and device 2 gives 0.
  std::uint32_t get_kind() const override { return number_ % 2; }
  plugin::device_type_rates get_type_rates() const override {
    // A single entry, for f16: 2.5 for device 1, 3.5 for device 2. Halves are exact in a float, so
    // they can be compared with ==.
    return {{core::element_type(core::element_code::f16), 1.5f + static_cast<float>(number_)}};
  }
  void update_config(const plugin::option_set& options) override { level = plugin::get_log_level(options); }
  // The tensor handle is left as the caller passed it; the call's whole effect is one more entry
  // in requests.
  void create_device_tensor(core::tensor_handle&, std::shared_ptr<void> context, core::element_type type,
                            const core::static_shape& shape, const plugin::option_set& options,
                            std::int32_t tensor_kind, std::int32_t memory_kind,
                            std::uint64_t handle) const override {
    requests.push_back({false, context.get(), type, shape, tensor_kind, memory_kind, handle,
                        plugin::get_device_id(options)});
  }
  void create_host_tensor(core::tensor_handle&, std::shared_ptr<void> context, core::element_type type,
                          const core::static_shape& shape, const plugin::option_set& options) const override {
    requests.push_back({true, context.get(), type, shape, -1, -1, 0, plugin::get_device_id(options)});
  }

  // Mutable because both create methods are const. Host and device requests share the list in call
  // order.
  mutable std::vector<tensor_request> requests;
  // Stays at -100 until the first update_config.
  std::int32_t level = -100;

 private:
  std::string id_;
  std::uint32_t number_;
};

class fake_lister final : public plugin::device_lister {
 public:
  explicit fake_lister(const std::vector<std::string>& ids, bool features = true) : features_(features) {
    // Numbers follow the position in ids, from 1: {"A", "B"} gives get_value_a() of 101 and 102.
    std::uint32_t number = 1;
    for (const std::string& id : ids) devices.emplace_back(std::make_shared<fake_device>(id, number++));
  }

  std::shared_ptr<plugin::backend_device> get_device(const std::string& id) const override {
    for (const auto& device : devices) {
      // The first exact match wins, so a repeated id finds the earlier device; an unknown id gives
      // null.
      if (device->device_name() == id) return device;
    }
    return nullptr;
  }
  std::shared_ptr<plugin::backend_device> get_default_device() const override {
    return devices.empty() ? nullptr : devices.front();
  }
  std::vector<std::string> list_device_ids() const override {
    std::vector<std::string> ids;
    for (const auto& device : devices) ids.push_back(device->device_name());
    return ids;
  }
  std::uint32_t backend_value() const override { return 4242; }
  std::string backend_name() const override { return "FAKEBE"; }
  // One constructor flag answers all three feature queries, so they cannot differ within a lister.
  bool has_feature_a() const override { return features_; }
  bool has_feature_b() const override { return features_; }
  bool has_feature_c() const override { return features_; }
  // Adds nothing to the registry and only counts the call.
  void register_options(plugin::option_registry&) override { ++registrations; }
  std::uint64_t native_handle() const override { return 0xc0ffee; }
  void update_config(const plugin::option_set& options) override {
    level = plugin::get_log_level(options);
    for (const auto& device : devices) device->update_config(options);
  }

  // Kept by concrete type, so a test reads requests and level without a cast.
  std::vector<std::shared_ptr<fake_device>> devices;
  int registrations = 0;
  std::int32_t level = -100;

 private:
  bool features_;
};

// Makes the catalog's Level Zero kind build fake listers of the given ids for one scope; every
// lister made is kept in `made`.
class scoped_fake_backend {
 public:
  explicit scoped_fake_backend(std::vector<std::string> ids, bool features = true)
      : ids_(std::move(ids)), features_(features) {
    // The maker captures this, so it must not be called once the guard is gone, and nested guards
    // must end in reverse order for the right maker to return.
    previous_ = plugin::set_device_lister_maker(
        plugin::level_zero_backend_kind,
        [this](const plugin::option_set&) -> std::shared_ptr<plugin::device_lister> {
          // Each call starts afresh: numbering begins at 1 again, so the same id has equal facts
          // in every lister but its own request list.
          auto lister = std::make_shared<fake_lister>(ids_, features_);
          made.push_back(lister);
          return lister;
        });
  }
  ~scoped_fake_backend() { plugin::set_device_lister_maker(plugin::level_zero_backend_kind, previous_); }
  scoped_fake_backend(const scoped_fake_backend&) = delete;
  scoped_fake_backend& operator=(const scoped_fake_backend&) = delete;

  std::vector<std::shared_ptr<fake_lister>> made;

 private:
  std::vector<std::string> ids_;
  bool features_;
  plugin::device_lister_maker previous_;
};

// Each call fills a new registry, so options added to one result do not show up in another.
inline std::shared_ptr<plugin::option_registry> device_test_registry() {
  auto registry = std::make_shared<plugin::option_registry>();
  plugin::register_plugin_options_1(*registry);
  plugin::register_plugin_options_2(*registry);
  plugin::register_plugin_options_3(*registry);
  return registry;
}

// Keeps the default logger's level as it was.
class scoped_log_level_restore {
 public:
  // Construct it before the code that changes the level; the destructor then also restores it when
  // a failed ASSERT returns early.
  scoped_log_level_restore() : saved_(level_zero::default_logger().level) {}
  ~scoped_log_level_restore() { level_zero::default_logger().level = saved_; }
  scoped_log_level_restore(const scoped_log_level_restore&) = delete;
  scoped_log_level_restore& operator=(const scoped_log_level_restore&) = delete;

 private:
  std::int32_t saved_;
};

}  // namespace inferium::testing
