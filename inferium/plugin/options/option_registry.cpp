/*
 * Fills the option catalogue and resolves names in it. Registration checks each descriptor once,
 * which lets option sets call its functions without testing them again. A lookup follows the alias
 * map first, then searches the descriptors, and logs at level 1 when an alias was used or when the
 * option has no effect in the given context.
 */
#include "inferium/plugin/options/option_registry.hpp"

#include "inferium/level_zero/logger.hpp"

namespace inferium::plugin {

namespace {

constexpr std::string_view registry_channel_name = "option_find";
static_assert(registry_channel_name.size() == 11);

constexpr std::string_view both_mode_text = "BOTH";
constexpr std::string_view compile_time_mode_text = "COMPILE_TIME";
constexpr std::string_view run_time_mode_text = "RUNTIME";

constexpr const char* duplicate_prefix = "Option '";
constexpr const char* duplicate_suffix = "' is already registered";
constexpr const char* unknown_prefix = "Option '";
constexpr const char* unknown_suffix = "' is not a registered option";

}  // namespace

std::string_view option_mode_text(option_mode mode) {
  switch (mode) {
    case option_mode::both:
      return both_mode_text;
    case option_mode::compile_time:
      return compile_time_mode_text;
    case option_mode::run_time:
      return run_time_mode_text;
  }
  // Reached by a value cast from outside the enumeration, such as 3, since the switch has no
  // default.
  return unknown_mode_text;
}

// The empty view is the mark by which visit_registry skips an option that has no variable.
std::string_view option_no_env_var() { return {}; }
std::string_view log_level_env_var() { return log_level_env_var_name; }

void option_registry_add(option_registry& registry, const option_descriptor& descriptor) {
  INFERIUM_CHECK(descriptor.key_text != nullptr && descriptor.parser != nullptr &&
                     descriptor.mode != nullptr && descriptor.env_var_name != nullptr &&
                     descriptor.flag != nullptr,
                 "An option descriptor lacks one of its functions");
  std::string name(descriptor.key_text());
  // Tested before the insertion because emplace would silently keep the old descriptor on a
  // repeated name.
  INFERIUM_CHECK(registry.descriptors.find(name) == registry.descriptors.end(), duplicate_prefix, name,
                 duplicate_suffix);
  registry.descriptors.emplace(std::move(name), descriptor);
}

void option_registry_add_alias(option_registry& registry, std::string alias, std::string target) {
  // Assignment lets a later alias of the same name replace the earlier one; neither name is
  // checked against the descriptors.
  registry.aliases[std::move(alias)] = std::move(target);
}

option_descriptor option_registry_find(const option_registry& registry, std::string_view name,
                                       option_mode context) {
  const level_zero::logger log =
      level_zero::logger_with_level_of(level_zero::default_logger(), registry_channel_name);
  const std::string given(name);
  std::string working = given;
  // An alias wins over a descriptor of the same name. Only one step is taken: with A to B and B to
  // C, looking up A searches the descriptors for B, not C.
  if (const auto alias = registry.aliases.find(given); alias != registry.aliases.end()) {
    working = alias->second;
    if (level_zero::logger_enabled(log, 1)) {
      level_zero::log_line(
          log, 1,
          level_zero::format_printf("Option name '%s' is an alias of '%s'", given.c_str(), working.c_str()));
    }
  }
  const auto found = registry.descriptors.find(working);
  // Reports the name the caller wrote, even when it is the alias target that was not found.
  INFERIUM_CHECK(found != registry.descriptors.end(), unknown_prefix, given, unknown_suffix);
  const option_descriptor& descriptor = found->second;
  if (context == option_mode::run_time && descriptor.mode() == option_mode::compile_time &&
      level_zero::logger_enabled(log, 1)) {
    const std::string option_mode_name(option_mode_text(descriptor.mode()));
    const std::string context_name(option_mode_text(option_mode::run_time));
    level_zero::log_line(
        log, 1,
        level_zero::format_printf("%s option '%s' has no effect in the %s context", option_mode_name.c_str(),
                                  given.c_str(), context_name.c_str()));
  }
  return descriptor;
}

}  // namespace inferium::plugin
