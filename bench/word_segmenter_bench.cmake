# The cut word segmenter against leptonica's Sauvola binarisation plus
# 8-connected component boxes on the same line image.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LEPT REQUIRED IMPORTED_TARGET lept)
calyra_add_bench(word_segmenter_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/word_segmenter_bench.cc
                 LINK ${OCR_WORD_SEGMENTER_LINK} ocr_text_render)
