# A 2-megapixel depth-blur request through the finish service and the fake
# link, against the depth blur called in the same process.
if(TARGET fake_mosaro)
  calyra_add_bench(glazer_depth_blur_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/glazer_depth_blur_bench.cc
    LINK osk_finish_service finish_raw_externs tonemap_hdr platform_fake_link platform_fake_ion
         fake_mosaro image_io image_metadata
         tavik_image calyra_base platform_log)
endif()
