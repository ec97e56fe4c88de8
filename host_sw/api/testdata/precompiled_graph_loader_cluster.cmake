# Makes a test cluster program from the copy cluster fixture: another
# pipeline name and device hash, and the cluster tag of the fake IPU
# driver's CPU execution in front of the kernel's binary.
#   cmake -DIN=<copy_cluster.textproto> -DOUT=<file> -DNAME=<pipeline name>
#         -DHASH=<device hash> -P precompiled_graph_loader_cluster.cmake
file(READ ${IN} text)
string(REPLACE "pipeline_name: \"IpuCopyHalide_cluster0\"" "pipeline_name: \"${NAME}\"" text "${text}")
string(REPLACE "target_device_hash: 6" "target_device_hash: ${HASH}" text "${text}")
set(tag "CALYRA-CLUSTER 1\\ncluster ${NAME}\\nchannel 0 in __input\\nchannel 3 out __output\\nend\\n")
string(REPLACE "pisa_binary: \"\\001" "pisa_binary: \"${tag}\\001" text "${text}")
file(WRITE ${OUT} "${text}")
