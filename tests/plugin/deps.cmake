# The device plugin's tests run on the host Level Zero runtime and use its test-only controls.
target_link_libraries(plugin_tests PRIVATE inferium_ze_loader)
# Compiling and running models on the host runtime loads the graph executor, the XML reader and
# the compiler library.
add_dependencies(plugin_tests inferium_graph_executor inferium_xml_reader inferium_compiler)
