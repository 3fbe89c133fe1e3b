# The units run inside the support library: the tests host them through it.
target_link_libraries(units_tests PRIVATE inferium_units_host)
# The model-execution unit compiles and runs models on "ACC": reading the model texts loads the XML
# reader library, and the device runs on the host Level Zero runtime with its graph executor.
foreach(_target inferium_xml_reader inferium_graph_executor inferium_compiler inferium_ze_loader)
  if(TARGET ${_target})
    add_dependencies(units_tests ${_target})
  endif()
endforeach()
