# Box merging against OpenCV's cv::partition with the same join rule.
find_path(CALYRA_OPENCV_INCLUDE opencv2/core.hpp PATHS /usr/include/opencv4 REQUIRED)
find_library(CALYRA_OPENCV_CORE opencv_core REQUIRED)
calyra_add_bench(box_merging_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/box_merging_bench.cc
                 LINK ${OCR_DETECTOR_BOX_MERGING_LINK} ocr_detection_test_boxes
                      ${CALYRA_OPENCV_CORE})
target_include_directories(box_merging_bench PRIVATE ${CALYRA_OPENCV_INCLUDE})
