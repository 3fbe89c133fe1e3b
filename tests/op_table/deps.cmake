# The operation table: reference/make_cases.py writes every case (a one-operation model with
# its inputs and the outputs numpy, scipy, torch or OpenCV computed) under op_table/ of the build
# folder, then one test per rows file runs that family's cases on the host devices.
set(INFERIUM_OP_TABLE_PYTHON /usr/bin/python3 CACHE FILEPATH
    "Python with numpy, scipy, OpenCV and torch, which compute the operation table's references")
set(_op_table_reference ${CMAKE_CURRENT_SOURCE_DIR}/op_table/reference)
set(_op_table_out ${CMAKE_BINARY_DIR}/op_table)

# Reading the models loads the XML reader library; compiling and running on "ACC" loads the graph
# executor and the compiler library, and both devices run on the host Level Zero runtime.
foreach(_target inferium_xml_reader inferium_graph_executor inferium_compiler inferium_ze_loader)
  if(TARGET ${_target})
    add_dependencies(op_table_tests ${_target})
  endif()
endforeach()

add_test(NAME op_table_cases
         COMMAND ${INFERIUM_OP_TABLE_PYTHON} ${_op_table_reference}/make_cases.py ${_op_table_out})
set_tests_properties(op_table_cases PROPERTIES FIXTURES_SETUP op_table TIMEOUT 120)

file(GLOB _op_table_rows CONFIGURE_DEPENDS ${_op_table_reference}/cases_*.py)
foreach(_rows ${_op_table_rows})
  get_filename_component(_family ${_rows} NAME_WE)
  string(REGEX REPLACE "^cases_" "" _family ${_family})
  add_test(NAME op_table_${_family} COMMAND op_table_tests ${_op_table_out}/${_family})
  set_tests_properties(op_table_${_family} PROPERTIES FIXTURES_REQUIRED op_table TIMEOUT 120)
endforeach()
