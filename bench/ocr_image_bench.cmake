# The OCR image operations against leptonica and OpenCV on a 12 MP frame.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LEPT REQUIRED IMPORTED_TARGET lept)
find_path(CALYRA_OPENCV_INCLUDE opencv2/core.hpp PATHS /usr/include/opencv4 REQUIRED)
find_library(CALYRA_OPENCV_CORE opencv_core REQUIRED)
find_library(CALYRA_OPENCV_IMGPROC opencv_imgproc REQUIRED)
calyra_add_bench(ocr_image_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ocr_image_bench.cc
                 LINK ${OCR_IMAGE_UTIL_COMMON_LINK} ${CALYRA_OPENCV_IMGPROC} ${CALYRA_OPENCV_CORE})
target_include_directories(ocr_image_bench PRIVATE ${CALYRA_OPENCV_INCLUDE})
