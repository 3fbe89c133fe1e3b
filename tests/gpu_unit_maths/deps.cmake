# The level engine's handle loads the engine library from the folder of the code that holds it.
add_dependencies(gpu_unit_maths_tests inferium_channel_levels)
