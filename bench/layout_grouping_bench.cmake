# Grouping boxes into lines against OpenCV's cv::partition over all pairs
# with the same link rule.
find_path(CALYRA_OPENCV_INCLUDE opencv2/core.hpp PATHS /usr/include/opencv4 REQUIRED)
find_library(CALYRA_OPENCV_CORE opencv_core REQUIRED)
calyra_add_bench(layout_grouping_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/layout_grouping_bench.cc
                 LINK ${OCR_LAYOUT_UTIL_LINK} ${CALYRA_OPENCV_CORE})
target_include_directories(layout_grouping_bench PRIVATE ${CALYRA_OPENCV_INCLUDE})
