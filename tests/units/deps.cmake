# The units run inside the support library: the tests host them through it.
target_link_libraries(units_tests PRIVATE inferium_units_host)
# The model-execution unit compiles and runs models on "ACC": reading the model texts loads the XML
# reader library, and the device runs on the host Level Zero runtime with its graph executor.
foreach(_target inferium_xml_reader inferium_graph_executor inferium_compiler inferium_ze_loader)
  if(TARGET ${_target})
    add_dependencies(units_tests ${_target})
  endif()
endforeach()
# The units' entry points with plain C arguments are part of the library's public face: the shared
# library exports them under their C names.
find_program(INFERIUM_NM nm)
if(INFERIUM_NM)
  add_test(NAME units_c_entry_points_exported
           COMMAND sh -c "for n in select enable disable forget set_value set_pairs add_pairs submit register_record unregister_record query submission_count list_names get_version code_text; do ${INFERIUM_NM} -D --defined-only $<TARGET_FILE:inferium> | grep -q \" T inferium_units_$n\$\" || { echo missing inferium_units_$n; exit 1; }; done")
endif()
# The GPU unit tests inject faults into the host Level Zero runtime through its test-only entry.
if(TARGET inferium_ze_loader)
  target_link_libraries(units_tests PRIVATE inferium_ze_loader)
endif()
