# The dispatcher tests load the fixture plugin and extension libraries from the library folder.
add_dependencies(dispatcher_tests inferium_test_plugin inferium_test_extension)
# Reading models through the dispatcher finds the XML reader library beside the engine library.
add_dependencies(dispatcher_tests inferium_xml_reader)
