# The custom-operation description fixtures: the good file is well-formed XML, the malformed one
# is not, as xmllint sees them.
find_program(INFERIUM_XMLLINT xmllint)
if(INFERIUM_XMLLINT)
  add_test(NAME gfx_fixture_good_xml
           COMMAND ${INFERIUM_XMLLINT} --noout ${CMAKE_CURRENT_SOURCE_DIR}/gfx/fixtures/custom_ops/good.xml)
  add_test(NAME gfx_fixture_malformed_xml
           COMMAND ${INFERIUM_XMLLINT} --noout ${CMAKE_CURRENT_SOURCE_DIR}/gfx/fixtures/custom_ops/malformed.xml)
  set_tests_properties(gfx_fixture_malformed_xml PROPERTIES WILL_FAIL TRUE)
endif()
# The plugin's tests arm faults of the host Level Zero runtime, and imports read models with the
# XML reader library.
if(TARGET inferium_ze_loader)
  target_link_libraries(gfx_tests PRIVATE inferium_ze_loader)
endif()
if(TARGET inferium_xml_reader)
  add_dependencies(gfx_tests inferium_xml_reader)
endif()
# Requests on the device plugin "ACC" load the graph executor and the compiler library.
foreach(_target inferium_graph_executor inferium_compiler)
  if(TARGET ${_target})
    add_dependencies(gfx_tests ${_target})
  endif()
endforeach()
