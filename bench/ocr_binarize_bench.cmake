# The line binarisers against the leptonica routines they stand in for.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LEPT REQUIRED IMPORTED_TARGET lept)
calyra_add_bench(ocr_binarize_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ocr_binarize_bench.cc
                 LINK ${OCR_IMAGE_UTIL_COMMON_LINK})
