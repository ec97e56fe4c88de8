# The non-Bayer finish pipeline's x16 gain-map upsampling on the Halide thread
# pool for a 4032 x 3024 frame, against memcpy of its output bytes.
calyra_add_bench(gain_map_upsample_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/gain_map_upsample_bench.cc
                 LINK finish_raw_tables glazer_halide_runtime_link)
