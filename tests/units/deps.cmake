# The units run inside the support library: the tests host them through it.
target_link_libraries(units_tests PRIVATE inferium_units_host)
