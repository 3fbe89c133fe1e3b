# Installation: the library, the platform libraries it loads from its own folder, the public headers
# only, a CMake package (find_package(inferium) gives inferium::inferium) and a pkg-config file.
include(CMakePackageConfigHelpers)

set(INFERIUM_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/inferium)

install(TARGETS inferium EXPORT inferium_targets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
# The patch tracker of the object-tracking unit: the library links it, so it goes in the same export.
if(TARGET inferium_patch_tracker)
  install(TARGETS inferium_patch_tracker EXPORT inferium_targets LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()
# Installed beside the library: the XML model reader, the units' support library (which hosts the
# processing units) and, when the host Level Zero runtime is built for the library, the runtime,
# the graph executor it loads and the compiler library that links the executor (without it they
# serve the tests alone and the system's loader is used).
set(_platform_libraries inferium_xml_reader inferium_units_host)
# The host Direct3D 11 layer, which the support library links, and the channel level engine.
list(APPEND _platform_libraries inferium_d3d11 inferium_channel_levels)
if(INFERIUM_HOST_LEVEL_ZERO)
  list(APPEND _platform_libraries inferium_ze_loader inferium_graph_executor inferium_compiler)
endif()
foreach(platform_library ${_platform_libraries})
  if(TARGET ${platform_library})
    get_target_property(_type ${platform_library} TYPE)
    if(_type STREQUAL "SHARED_LIBRARY")
      set_target_properties(${platform_library} PROPERTIES INSTALL_RPATH "$ORIGIN")
      install(TARGETS ${platform_library} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
    endif()
  endif()
endforeach()

foreach(header ${INFERIUM_PUBLIC_HEADERS})
  get_filename_component(_dir ${header} DIRECTORY)
  install(FILES ${PROJECT_SOURCE_DIR}/${header} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${_dir})
endforeach()

install(EXPORT inferium_targets NAMESPACE inferium:: FILE inferium-targets.cmake
        DESTINATION ${INFERIUM_INSTALL_CMAKEDIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/inferium-config.cmake.in
                              ${CMAKE_BINARY_DIR}/package/inferium-config.cmake
                              INSTALL_DESTINATION ${INFERIUM_INSTALL_CMAKEDIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/inferium-config-version.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/package/inferium-config.cmake
              ${CMAKE_BINARY_DIR}/package/inferium-config-version.cmake
        DESTINATION ${INFERIUM_INSTALL_CMAKEDIR})

# The pkg-config file names its prefix relative to its own folder, so an installation can move.
file(RELATIVE_PATH INFERIUM_PC_PREFIX_FROM_PCDIR /root/${CMAKE_INSTALL_LIBDIR}/pkgconfig /root)
configure_file(${PROJECT_SOURCE_DIR}/cmake/inferium.pc.in ${CMAKE_BINARY_DIR}/package/inferium.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/package/inferium.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
