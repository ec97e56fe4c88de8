# The line-detector text detector's stages against memcpy of the page, and
# its affine warp against OpenCV's.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LEPT REQUIRED IMPORTED_TARGET lept)
find_path(CALYRA_OPENCV_INCLUDE opencv2/core.hpp PATHS /usr/include/opencv4 REQUIRED)
find_library(CALYRA_OPENCV_CORE opencv_core REQUIRED)
find_library(CALYRA_OPENCV_IMGPROC opencv_imgproc REQUIRED)
calyra_add_bench(glossar_detector_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/glossar_detector_bench.cc
                 LINK ${OCR_GLOSSAR_TEXT_DETECTOR_LINK} ocr_test_pages ${CALYRA_OPENCV_IMGPROC}
                 ${CALYRA_OPENCV_CORE})
target_include_directories(glossar_detector_bench PRIVATE ${CALYRA_OPENCV_INCLUDE})
