#include "platform/unit_support/unit_runner.hpp"

#include <json/json.h>

#include <cmath>
#include <sstream>

#include "platform/unit_support/support_services.hpp"

namespace inferium::unit_support {

unit_runner::~unit_runner() {
  // The instance goes before its context, and the context's pending tasks run before it goes.
  instance_.reset();
  context_.reset();
}

units::unit_run_status unit_runner::create(std::string_view key) {
  host_support_services& services = support_services_instance();
  unit_ = units::create_unit(key);
  if (!unit_)
    return services.make_status(unknown_unit_status, "no unit is registered under " + std::string(key));
  description_ = host_description{};
  if (units::unit_run_status status = unit_->describe(description_); status < 0) {
    unit_.reset();
    return status;
  }
  context_ = std::make_unique<host_context>(description_.interface());
  instance_ = unit_->create_instance();
  if (!instance_) {
    context_.reset();
    unit_.reset();
    return services.make_status(missing_object_status, "the unit made no instance");
  }
  return 0;
}

units::unit_run_status unit_runner::bind_settings(std::string_view json_text) {
  host_support_services& services = support_services_instance();
  if (!context_) return services.make_status(missing_object_status, "no unit created");
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  builder["allowComments"] = true;
  builder["allowTrailingCommas"] = true;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value document;
  std::string errors;
  if (!reader->parse(json_text.data(), json_text.data() + json_text.size(), &document, &errors)) {
    return services.make_status(bad_settings_status, "settings are not valid JSON: " + errors);
  }
  if (!document.isObject())
    return services.make_status(bad_settings_status, "settings must be a JSON object");
  for (const std::string& name : document.getMemberNames()) {
    std::shared_ptr<host_entry> target = context_->host_entry_of(name);
    if (!target)
      return services.make_status(bad_settings_status, "settings name an undeclared entry: " + name);
    const Json::Value& value = document[name];
    std::string text;
    if (value.isString()) {
      text = value.asString();
    } else if (value.isBool()) {
      text = value.asBool() ? "1" : "0";
    } else if (value.isIntegral()) {
      text = value.isInt64() ? std::to_string(value.asInt64()) : std::to_string(value.asUInt64());
    } else if (value.isDouble()) {
      std::ostringstream out;
      out.precision(17);
      out << value.asDouble();
      text = out.str();
    } else if (value.isArray() && target->value_kind() == declaration_kind::doubles) {
      // An array of numbers for a doubles entry, written as blank-separated numbers.
      std::ostringstream out;
      out.precision(17);
      for (Json::ArrayIndex i = 0; i < value.size(); ++i) {
        if (!value[i].isNumeric()) {
          return services.make_status(bad_settings_status,
                                      "setting " + name + " holds an array of non-numbers");
        }
        out << (i ? " " : "") << value[i].asDouble();
      }
      text = out.str();
    } else {
      return services.make_status(bad_settings_status,
                                  "setting " + name + " is not a number, text or boolean");
    }
    if (target->set_value_text(text) < 0) {
      return services.make_status(bad_settings_status,
                                  "setting " + name + " does not fit its entry: " + text);
    }
  }
  return 0;
}

units::unit_run_status unit_runner::bind_port(std::string_view slot,
                                              const std::shared_ptr<units::unit_port>& port) {
  host_support_services& services = support_services_instance();
  std::shared_ptr<host_entry> target = context_ ? context_->host_entry_of(slot) : nullptr;
  if (!target || target->bind_port(port) < 0) {
    return services.make_status(invalid_argument_status, "no port slot named " + std::string(slot));
  }
  return 0;
}

units::unit_run_status unit_runner::initialise() {
  host_support_services& services = support_services_instance();
  if (!instance_) return services.make_status(missing_object_status, "no unit created");
  try {
    return instance_->initialise(*context_);
  } catch (const std::exception& error) {
    return services.make_status(unit_raised_status, error.what());
  }
}

units::unit_run_status unit_runner::prepare() {
  host_support_services& services = support_services_instance();
  if (!instance_) return services.make_status(missing_object_status, "no unit created");
  try {
    return instance_->prepare(*context_);
  } catch (const std::exception& error) {
    return services.make_status(unit_raised_status, error.what());
  }
}

units::unit_run_status unit_runner::run() {
  host_support_services& services = support_services_instance();
  if (!instance_) return services.make_status(missing_object_status, "no unit created");
  units::unit_run_status status;
  try {
    status = instance_->run(*context_);
  } catch (const std::exception& error) {
    return services.make_status(unit_raised_status, error.what());
  }
  units::unit_run_status tasks;
  try {
    tasks = context_->run_pending_tasks();
  } catch (const std::exception& error) {
    return services.make_status(unit_raised_status, error.what());
  }
  return status < 0 ? status : tasks;
}

}  // namespace inferium::unit_support

namespace inferium::unit_support {

units::unit_run_status unit_runner::run_without_tasks() {
  host_support_services& services = support_services_instance();
  if (!instance_) return services.make_status(missing_object_status, "no unit created");
  try {
    return instance_->run(*context_);
  } catch (const std::exception& error) {
    return services.make_status(unit_raised_status, error.what());
  }
}

}  // namespace inferium::unit_support
