# The execution graph's tests create the device plugin, which runs on the host Level Zero runtime.
target_link_libraries(runtime_tests PRIVATE inferium_ze_loader)
