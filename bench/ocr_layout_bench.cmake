# Layout against tesseract's layout analysis; colours against pixConvertTo8.
# Built only where tesseract is installed (scripts/setup.sh adds it).
find_package(PkgConfig REQUIRED)
pkg_check_modules(TESSERACT IMPORTED_TARGET tesseract)
if(TESSERACT_FOUND)
  calyra_add_bench(ocr_layout_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ocr_layout_bench.cc
                   LINK ${OCR_LAYOUT_LINES_LINK} PkgConfig::TESSERACT)
  target_compile_definitions(ocr_layout_bench PRIVATE
                             CALYRA_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
else()
  message(STATUS "tesseract not found: ocr_layout_bench is not built")
endif()
