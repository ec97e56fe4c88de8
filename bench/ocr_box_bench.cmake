# The OCR box utilities against OpenCV: rotated overlap areas and grouping
# (cv::partition over all pairs with the same predicate).
find_package(PkgConfig REQUIRED)
pkg_check_modules(LEPT REQUIRED IMPORTED_TARGET lept)
find_path(CALYRA_OPENCV_INCLUDE opencv2/core.hpp PATHS /usr/include/opencv4 REQUIRED)
find_library(CALYRA_OPENCV_CORE opencv_core REQUIRED)
find_library(CALYRA_OPENCV_IMGPROC opencv_imgproc REQUIRED)
calyra_add_bench(ocr_box_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ocr_box_bench.cc
                 LINK ${OCR_LAYOUT_UTIL_LINK} ${CALYRA_OPENCV_IMGPROC} ${CALYRA_OPENCV_CORE})
target_include_directories(ocr_box_bench PRIVATE ${CALYRA_OPENCV_INCLUDE})
