# Whole camera frames through the native methods' road (RGBA pixels, the
# request marshalling, the main-road engine) against the same road on the
# frame's text block alone.
calyra_add_bench(ocr_frame_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ocr_frame_bench.cc
                 LINK ocr_test_pages ${OCR_JNI_HELPER_LINK} ${OCR_LIBOCR_UNITS} calyra_thread
                 platform_log)
target_compile_definitions(ocr_frame_bench PRIVATE LATIN_DIR="${OCR_LATIN_DIR}")
add_dependencies(ocr_frame_bench ocr_latin_data)
