# The line-detector engine's kernels and flood fill against leptonica and
# OpenCV doing the same jobs, and memcpy of the page. The OpenCV and
# leptonica paths come from the engine's own CMakeLists.
calyra_add_bench(line_detector_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/line_detector_bench.cc
                 LINK kyro_line_detector kyro_test_page ${KYRO_OPENCV_IMGPROC} ${KYRO_OPENCV_CORE})
target_include_directories(line_detector_bench PRIVATE ${KYRO_OPENCV_INCLUDE})
target_link_libraries(line_detector_bench PRIVATE ocr_test_pages)
