# The reductions' inner loops over contiguous runs vectorise under the dynamic cost model (the
# default at -O2 declines every loop that needs a remainder loop); no floating-point operation is
# reordered by it.
set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/ops/reference/reduction_kernels.cpp
                            PROPERTIES COMPILE_OPTIONS $<$<CXX_COMPILER_ID:GNU>:-fvect-cost-model=dynamic>)
