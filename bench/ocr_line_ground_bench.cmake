# The line ground clearing against the same job done by leptonica's
# thresholds and masks.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LEPT REQUIRED IMPORTED_TARGET lept)
calyra_add_bench(ocr_line_ground_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ocr_line_ground_bench.cc
                 LINK ${OCR_LINE_GROUND_LINK})
