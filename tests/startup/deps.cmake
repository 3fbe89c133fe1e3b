# The load test runs the program that loads and unloads the engine library twice.
add_dependencies(startup_tests inferium_library_load_twice inferium)
target_compile_definitions(startup_tests PRIVATE
  INFERIUM_LOAD_TWICE_PROGRAM="$<TARGET_FILE:inferium_library_load_twice>"
  INFERIUM_ENGINE_LIBRARY="$<TARGET_FILE:inferium>")
find_program(INFERIUM_DOT dot)
if(INFERIUM_DOT)
  target_compile_definitions(startup_tests PRIVATE INFERIUM_DOT_PROGRAM="${INFERIUM_DOT}")
endif()
