# The dispatcher tests load the fixture plugin and extension libraries, and the library of test
# symbols (named as a plugin and as an extension library that offer neither), from the library
# folder.
add_dependencies(dispatcher_tests inferium_test_plugin inferium_test_extension inferium_test_symbols)
# Reading models through the dispatcher finds the XML reader library beside the engine library.
add_dependencies(dispatcher_tests inferium_xml_reader)
