#include "inferium/dispatcher/extension.hpp"

#include "inferium/core/errors.hpp"
#include "inferium/dispatcher/property_keys.hpp"
#include "inferium/host/files/path_checks.hpp"
#include "inferium/host/libraries/shared_library.hpp"

namespace inferium::dispatcher {

namespace {

extension_list call_entry_point(const host::shared_library_handle& library, void* symbol) {
  auto entry = reinterpret_cast<extension_entry_function>(symbol);
  extension_list loaded;
  entry(loaded);
  extension_list result;
  result.reserve(loaded.size());
  for (extension_ptr& item : loaded) {
    result.push_back(std::make_shared<library_bound_extension>(std::move(item), library));
  }
  return result;
}

}  // namespace

extension_list load_extensions_from_library(const std::string& library_path) {
  host::shared_library_handle library =
      host::load_shared_library_utf8(host::resolve_library_path(library_path).c_str());
  return call_entry_point(library, host::shared_library_symbol(library, extension_entry_point));
}

extension_list load_extensions_if_present(const std::string& library_path) {
  host::shared_library_handle library =
      host::load_shared_library_utf8(host::resolve_library_path(library_path).c_str());
  void* symbol = nullptr;
  try {
    symbol = host::shared_library_symbol(library, extension_entry_point);
  } catch (const core::general_error&) {
    return {};
  }
  return call_entry_point(library, symbol);
}

}  // namespace inferium::dispatcher
