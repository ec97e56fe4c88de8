# Makes a test cluster program from the copy cluster fixture: another
# pipeline name and device hash, the cluster tag of the fake IPU driver's
# CPU execution in front of the kernel's binary, and neither the input's
# repeat-image padding (no stripe of a wider image holds the whole image)
# nor the scale-factor patch (a copy has no scale, and no blob carries one),
# so that it re-fits to wider images.
#   cmake -DIN=<copy_cluster.textproto> -DOUT=<file> -DNAME=<pipeline name>
#         -DHASH=<device hash> -P precompiled_graph_loader_cluster.cmake
file(READ ${IN} text)
string(REPLACE "pipeline_name: \"IpuCopyHalide_cluster0\"" "pipeline_name: \"${NAME}\"" text "${text}")
string(REPLACE "target_device_hash: 6" "target_device_hash: ${HASH}" text "${text}")
set(tag "CALYRA-CLUSTER 1\\ncluster ${NAME}\\nchannel 0 in __input\\nchannel 3 out __output\\nend\\n")
string(REPLACE "pisa_binary: \"\\001" "pisa_binary: \"${tag}\\001" text "${text}")
string(REPLACE "  repeat_image_buffer_id: 0\n" "" text "${text}")
string(REGEX REPLACE "  parameter_patch_info {[^}]*}\n" "" text "${text}")
file(WRITE ${OUT} "${text}")
