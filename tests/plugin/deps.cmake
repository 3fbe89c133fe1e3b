# The device plugin's tests run on the host Level Zero runtime and use its test-only controls.
target_link_libraries(plugin_tests PRIVATE inferium_ze_loader)
