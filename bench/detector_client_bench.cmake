# The detector client's batch building, decoding and CPU batch against plain
# references.
calyra_add_bench(detector_client_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/detector_client_bench.cc
                 LINK ocr_compax_blob ${OCR_MOBILE_DETECTOR_CLIENT_LINK})
