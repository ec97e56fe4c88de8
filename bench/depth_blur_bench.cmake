# The portrait depth blur on a 12-megapixel picture, stage by stage, against
# memcpy of the same picture.
calyra_add_bench(depth_blur_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/depth_blur_bench.cc
                 LINK portrait_depth_blur image_io image_metadata tavik_image calyra_base)
