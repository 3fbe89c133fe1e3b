# The host Direct3D 11 tests drive the platform library and compare its blit with OpenCV.
find_package(OpenCV REQUIRED COMPONENTS core imgproc)
target_include_directories(d3d11_tests SYSTEM PRIVATE ${OpenCV_INCLUDE_DIRS})
target_link_libraries(d3d11_tests PRIVATE inferium_d3d11 opencv_core opencv_imgproc)
