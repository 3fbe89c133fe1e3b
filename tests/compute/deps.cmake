# The smallest case of each model kind that the threaded kernels serve (recurrent sequences,
# resize, padding, instance and group normalisation), built from torch.nn with random weights by
# bench/model_kinds.py, written in the XML description into model_kinds/ of the build folder and
# run once on each host device: the outputs must lie within 1e-4 of PyTorch's (1e-3 for the
# recurrent kinds). The benchmark program is defined by bench/, configured after this folder, so
# it is named by a generator expression.
if(INFERIUM_BUILD_BENCH)
  add_test(NAME model_kinds.small
           COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/bench/model_kinds.py check
                   --build ${CMAKE_BINARY_DIR} --program $<TARGET_FILE:bench_real_networks> --devices ACC,GFX)
  set_tests_properties(model_kinds.small PROPERTIES TIMEOUT 600)
endif()
