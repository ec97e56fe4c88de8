# The row-wise grey scaling against leptonica's pixScaleGeneral.
calyra_add_bench(ocr_grey_scale_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ocr_grey_scale_bench.cc
                 LINK ${OCR_IMAGE_SCALE_LINK})
