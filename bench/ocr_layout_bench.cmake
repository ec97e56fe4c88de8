# Layout against leptonica's page segmentation; colours against pixConvertTo8.
calyra_add_bench(ocr_layout_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ocr_layout_bench.cc
                 LINK ${OCR_LAYOUT_LINES_LINK})
target_compile_definitions(ocr_layout_bench PRIVATE CALYRA_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
