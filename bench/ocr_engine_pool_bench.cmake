# The engine's per-operation pool (start, run, destroy) against plain threads
# started and joined per call.
calyra_add_bench(ocr_engine_pool_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ocr_engine_pool_bench.cc
                 LINK ocr_engine_closures ${OCR_IMAGE_SCALE_LINK} calyra_thread calyra_base)
