# The shared-library tests load the fixture library from the library folder.
add_dependencies(host_tests inferium_test_symbols)
add_dependencies(host_tests ${INFERIUM_READER_FIXTURES})
