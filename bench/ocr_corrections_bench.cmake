# Result corrections against edlib's infix alignment of the same pairs.
find_package(PkgConfig REQUIRED)
pkg_check_modules(EDLIB REQUIRED IMPORTED_TARGET edlib-1)
calyra_add_bench(ocr_corrections_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ocr_corrections_bench.cc
                 LINK ${OCR_APPLY_CORRECTIONS_LINK} PkgConfig::EDLIB)
