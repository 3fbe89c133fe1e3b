# The host Direct3D 11 tests drive the platform library and compare its blit with OpenCV; the
# video-processor unit's tests run it through the units' support library.
find_package(OpenCV REQUIRED COMPONENTS core imgproc)
target_include_directories(d3d11_tests SYSTEM PRIVATE ${OpenCV_INCLUDE_DIRS})
target_link_libraries(d3d11_tests PRIVATE inferium_d3d11 inferium_units_host opencv_core opencv_imgproc)
