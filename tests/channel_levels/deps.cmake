# The channel level engine's tests call the library directly and load it by name as a unit does.
target_link_libraries(channel_levels_tests PRIVATE inferium_channel_levels)
