# The back-end loads the Level Zero loader by name at run time and does not link it. With the host
# runtime built here, building the library also builds the runtime it will load.
if(INFERIUM_HOST_LEVEL_ZERO AND TARGET inferium_ze_loader)
  cmake_language(DEFER CALL add_dependencies inferium inferium_ze_loader)
  cmake_language(DEFER CALL add_dependencies inferium_internal inferium_ze_loader)
endif()
