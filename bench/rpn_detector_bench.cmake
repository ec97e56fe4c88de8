# The region-proposal detector's stages and whole runs against leptonica's
# scaling of the same levels and a copy of the page.
calyra_add_bench(rpn_detector_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/rpn_detector_bench.cc
                 LINK ${OCR_REGION_PROPOSAL_TEXT_DETECTOR_LINK} ocr_test_detector_model
                 ocr_compax_blob ocr_test_pages)
