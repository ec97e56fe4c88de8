# The main OCR road over the rendered pages against its recognizer called
# directly on the same lines.
calyra_add_bench(ocr_page_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ocr_page_bench.cc
                 LINK ocr_page_cer ${OCR_LIBOCR_UNITS} calyra_thread platform_log)
target_compile_definitions(ocr_page_bench PRIVATE LATIN_DIR="${OCR_LATIN_DIR}"
  LATIN_PAGES=${OCR_LATIN_PAGES})
add_dependencies(ocr_page_bench ocr_latin_data)
