#include "inferium/units/gpu/level_engine.hpp"

#include <exception>
#include <string>

#include "inferium/host/libraries/shared_library.hpp"

namespace inferium::units {
namespace {

// The engine's entry points, found once in the library beside this one.
struct engine_functions {
  host::shared_library_handle library;
  decltype(&channel_levels_create) create = nullptr;
  decltype(&channel_levels_destroy) destroy = nullptr;
  decltype(&channel_levels_bind) bind = nullptr;
  decltype(&channel_levels_update_channel) update_channel = nullptr;
  decltype(&channel_levels_results) results = nullptr;
  decltype(&channel_levels_set_levels) set_levels = nullptr;
  decltype(&channel_levels_execute) execute = nullptr;
  decltype(&channel_levels_count) count = nullptr;
  decltype(&channel_levels_breakpoints) breakpoints = nullptr;
  decltype(&channel_levels_slopes) slopes = nullptr;
  decltype(&channel_levels_curve_address) curve_address = nullptr;
  bool loaded = false;
};

template <class F>
void find(const host::shared_library_handle& library, const char* name, F& out) {
  out = reinterpret_cast<F>(host::shared_library_symbol(library, name));
}

const engine_functions& functions() {
  static const engine_functions loaded = [] {
    engine_functions f;
    try {
      const std::string path = host::make_library_path(host::module_directory(), "inferium_channel_levels");
      f.library = host::load_shared_library_utf8(path.c_str());
      find(f.library, "channel_levels_create", f.create);
      find(f.library, "channel_levels_destroy", f.destroy);
      find(f.library, "channel_levels_bind", f.bind);
      find(f.library, "channel_levels_update_channel", f.update_channel);
      find(f.library, "channel_levels_results", f.results);
      find(f.library, "channel_levels_set_levels", f.set_levels);
      find(f.library, "channel_levels_execute", f.execute);
      find(f.library, "channel_levels_count", f.count);
      find(f.library, "channel_levels_breakpoints", f.breakpoints);
      find(f.library, "channel_levels_slopes", f.slopes);
      find(f.library, "channel_levels_curve_address", f.curve_address);
      f.loaded = true;
    } catch (const std::exception&) {
      // No engine library: the handles stay not ready.
      f = engine_functions{};
    }
    return f;
  }();
  return loaded;
}

}  // namespace

level_engine::level_engine(std::int32_t channel_count, const channel_levels_parameters& parameters) {
  const engine_functions& f = functions();
  if (f.loaded) engine_ = f.create(channel_count, &parameters);
}

level_engine::~level_engine() {
  if (engine_ != nullptr) functions().destroy(engine_);
}

std::int32_t level_engine::bind(const std::array<std::uint64_t, 4>& handles) {
  return engine_ ? functions().bind(engine_, handles.data()) : level_engine_unavailable;
}

std::int32_t level_engine::update_channel(std::int32_t channel, std::int32_t update_a, std::int32_t update_b,
                                          std::int32_t& flag) {
  return engine_ ? functions().update_channel(engine_, channel, update_a, update_b, &flag)
                 : level_engine_unavailable;
}

std::int32_t level_engine::result(std::int32_t channel) const {
  if (engine_ == nullptr || channel < 0 || channel >= CHANNEL_LEVELS_MAX_CHANNELS) return 0;
  return functions().results(engine_)[channel];
}

std::int32_t level_engine::set_levels(const std::array<std::int32_t, CHANNEL_LEVELS_MAX_CHANNELS>& levels) {
  if (engine_ == nullptr) return level_engine_unavailable;
  return functions().set_levels(engine_, levels.data(), count());
}

std::int32_t level_engine::execute(std::int32_t mode) {
  return engine_ ? functions().execute(engine_, mode) : level_engine_unavailable;
}

std::int32_t level_engine::count() const { return engine_ ? functions().count(engine_) : 0; }

const std::int32_t* level_engine::first_array() const {
  return engine_ ? functions().breakpoints(engine_) : nullptr;
}

const std::int32_t* level_engine::second_array() const {
  return engine_ ? functions().slopes(engine_) : nullptr;
}

std::uint64_t level_engine::table_value() const { return engine_ ? functions().curve_address(engine_) : 0; }

}  // namespace inferium::units
