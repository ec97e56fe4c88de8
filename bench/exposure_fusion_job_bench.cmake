# The begin and end exposure-fusion twins as the server runs them, on the
# fake IPU driver through the Halide IPU runtime, against the CPU pipelines
# of the same steps.
calyra_add_bench(exposure_fusion_job_bench
                 SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/exposure_fusion_job_bench.cc
                 LINK exposure_fusion_ipu_twins ipu_twin_halide_ipu_runtime
                      exposure_fusion_cluster_models halide_ipu_runtime halide_buffer_utils
                      BeginExposureFusionHalide EndExposureFusionHalide platform_fake_ion
                      calyra_hal fake_mosaro glazer_compiled_application_builder calyra_base
                      glazer_halide_runtime_link platform_log)
