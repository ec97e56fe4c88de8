# The accelerated band on the emulated IPU (its twin, the running-sum blur in
# its second cluster's model) against the CPU accelerated band (the splat).
calyra_add_bench(ipu_depth_blur_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ipu_depth_blur_bench.cc
                 LINK ipu_depth_blur depth_blur_cluster_models ipu_twin_testing portrait_depth_blur
                      image_io image_metadata tavik_image calyra_base)
