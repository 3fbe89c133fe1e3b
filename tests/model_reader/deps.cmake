# The model reader tests load the XML reader library and the reader fixtures from the library folder.
add_dependencies(model_reader_tests inferium_xml_reader ${INFERIUM_READER_FIXTURES})
