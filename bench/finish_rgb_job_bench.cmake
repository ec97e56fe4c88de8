# A 12-megapixel non-Bayer finish with its clusters as cluster jobs on the
# fake IPU driver, against the same pipeline with the clusters' CPU pipelines
# at the twin seam.
if(TARGET fake_mosaro)
  calyra_add_bench(finish_rgb_job_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/finish_rgb_job_bench.cc
    LINK finish_raw_ipu_rgb ipu_twin_testing ipu_twin_halide_ipu_runtime pipelines_halide_errors
         finish_rgb_cluster_models exposure_fusion_cluster_models exposure_fusion_ipu_twins
         tonemap_hdr finish_raw_bgu halide_buffer_utils halide_ipu_runtime platform_fake_ion
         calyra_hal fake_mosaro glazer_compiled_application_builder image_io image_metadata
         tavik_image calyra_base glazer_halide_runtime_link platform_log)
endif()
