# The request marshalling's pixel conversion against memcpy and leptonica.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LEPT REQUIRED IMPORTED_TARGET lept)
calyra_add_bench(ocr_pixels_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ocr_pixels_bench.cc
                 LINK ${OCR_JNI_HELPER_LINK} calyra_thread_core)
