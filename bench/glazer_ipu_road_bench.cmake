# 12-megapixel finish and depth-blur requests through the finish service on
# the co-processor road (cluster jobs on the fake IPU driver), each against
# its CPU pipeline on the same frame. Linked as glazer is: every embedded
# cluster program and the twins' binding to the Halide IPU runtime.
if(TARGET fake_mosaro AND TARGET glazer)
  calyra_add_bench(glazer_ipu_road_bench
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/glazer_ipu_road_bench.cc
    LINK osk_finish_service finish_raw_externs tonemap_hdr pipelines_halide_errors
         finish_rgb_cluster_models exposure_fusion_cluster_models depth_blur_fake_model_adapter
         finish_raw_ipu_rgb ipu_twin_testing exposure_fusion_ipu_twins finish_raw_bgu
         halide_buffer_utils halide_ipu_runtime platform_fake_link platform_fake_ion fake_mosaro
         calyra_hal glazer_compiled_application_builder glazer_halide_runtime_link image_io
         image_metadata tavik_image calyra_base platform_log)
  get_target_property(glazer_sources glazer SOURCES)
  foreach(source IN LISTS glazer_sources)
    if(source MATCHES "^\\$<TARGET_OBJECTS:")
      target_sources(glazer_ipu_road_bench PRIVATE ${source})
    endif()
  endforeach()
endif()
