# The back-end's tests run on the host Level Zero runtime: they call its test-only control entry
# points (fault injection, driver configuration) and some of its entry points directly.
target_link_libraries(level_zero_tests PRIVATE inferium_ze_loader)
if(TARGET inferium_incomplete_ze_loader)
  add_dependencies(level_zero_tests inferium_incomplete_ze_loader inferium_level_zero_loader_probe
                   inferium_static_dispatcher_exit)
  target_compile_definitions(level_zero_tests PRIVATE
    INFERIUM_INCOMPLETE_ZE_LOADER_DIR="${INFERIUM_INCOMPLETE_ZE_LOADER_DIR}"
    INFERIUM_LOADER_PROBE="$<TARGET_FILE:inferium_level_zero_loader_probe>"
    INFERIUM_STATIC_DISPATCHER_EXIT="$<TARGET_FILE:inferium_static_dispatcher_exit>")
endif()
# Graph executions and compilations on the host runtime load the graph executor, which reads
# models with the XML reader library.
add_dependencies(level_zero_tests inferium_graph_executor inferium_xml_reader inferium_compiler)
# The graph executor's thread rules are tested on their own, built into the tests.
target_sources(level_zero_tests PRIVATE ${PROJECT_SOURCE_DIR}/platform/level_zero/executor_threads.cpp)
target_include_directories(level_zero_tests PRIVATE ${INFERIUM_PLATFORM_INCLUDE_DIR})
# The host kernels of the colour and grid programs are compared with OpenCV's cvtColor and remap;
# only the tests link it.
find_package(OpenCV REQUIRED COMPONENTS core imgproc)
target_include_directories(level_zero_tests SYSTEM PRIVATE ${OpenCV_INCLUDE_DIRS})
target_link_libraries(level_zero_tests PRIVATE opencv_core opencv_imgproc)
# The graph executor's compile and preparation are also called directly, from the library itself.
target_compile_definitions(level_zero_tests PRIVATE INFERIUM_GRAPH_EXECUTOR="$<TARGET_FILE:inferium_graph_executor>")
