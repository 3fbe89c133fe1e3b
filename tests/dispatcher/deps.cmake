# The dispatcher tests load the fixture plugin and extension libraries from the library folder.
add_dependencies(dispatcher_tests inferium_test_plugin inferium_test_extension)
