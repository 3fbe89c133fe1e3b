# The units run inside the support library: the tests host them through it.
target_link_libraries(units_tests PRIVATE inferium_units_host)
# The adaptive-levels unit loads the channel level engine library.
# The model-execution unit compiles and runs models on "ACC": reading the model texts loads the XML
# reader library, and the device runs on the host Level Zero runtime with its graph executor.
foreach(_target inferium_xml_reader inferium_graph_executor inferium_compiler inferium_ze_loader inferium_channel_levels)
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
# The library plug-in tests load the plug-in fixtures from the library folder.
if(INFERIUM_FRAME_PLUGIN_FIXTURES)
  add_dependencies(units_tests ${INFERIUM_FRAME_PLUGIN_FIXTURES})
endif()
# The suppression tests compare the detection units with OpenCV's NMSBoxes; only the tests link it.
find_package(OpenCV REQUIRED COMPONENTS core dnn)
target_include_directories(units_tests SYSTEM PRIVATE ${OpenCV_INCLUDE_DIRS})
target_link_libraries(units_tests PRIVATE opencv_core opencv_dnn)
# The tensor dump unit's files are read back by numpy with the shape and type their names give.
add_test(NAME tensor_dump_files_read_by_numpy
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/units/host/tensor_dump_numpy_check.py
                 $<TARGET_FILE:units_tests>)
# The dump unit's environment switch, read once per process: a positive number switches it on,
# 0 and an empty value do not.
foreach(_case "12;on" "0;off" ";off" "7abc;on" "-4;off")
  list(GET _case 0 _value)
  list(GET _case 1 _expected)
  add_test(NAME "tensor_dump_environment_switch_${_value}_${_expected}"
           COMMAND ${CMAKE_COMMAND} -E env INFERIUM_DUMP_ALL=${_value} INFERIUM_TEST_DUMP_SWITCH=${_expected}
                   $<TARGET_FILE:units_tests> --gtest_filter=TensorDumpEnvironment.VariableSwitchesTheUnitOn)
endforeach()
# The region analysis unit loads the region-analysis library from the library folder.
if(TARGET inferium_region_analysis)
  add_dependencies(units_tests inferium_region_analysis)
endif()
# The pipeline run unit loads the pipeline library from the library folder.
if(TARGET inferium_pipeline)
  add_dependencies(units_tests inferium_pipeline)
endif()
# The GPU unit tests arm faults of the host Level Zero runtime through its test-only entry points.
if(TARGET inferium_ze_loader)
  target_link_libraries(units_tests PRIVATE inferium_ze_loader)
endif()
# The texture import tests make host textures fail through the host Direct3D 11 layer's injection.
if(TARGET inferium_d3d11)
  target_link_libraries(units_tests PRIVATE inferium_d3d11)
endif()
