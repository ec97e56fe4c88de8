# Exposure fusion of a 12 MP frame, step by step per pyramid level, against
# memcpy of the frame.
calyra_add_bench(hdr_fusion_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/hdr_fusion_bench.cc
                 LINK finish_raw_externs tonemap_hdr finish_raw_bgu image_io image_metadata
                      tavik_image calyra_base glazer_halide_runtime_link platform_log)
