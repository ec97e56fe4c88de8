# The begin and end exposure-fusion twins with their cluster models behind
# the twin runtime seam, against the CPU pipelines of the same steps.
calyra_add_bench(exposure_fusion_twin_bench
                 SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/exposure_fusion_twin_bench.cc
                 LINK exposure_fusion_ipu_twins exposure_fusion_cluster_models ipu_twin_testing
                      BeginExposureFusionHalide EndExposureFusionHalide calyra_base
                      glazer_halide_runtime_link platform_log)
