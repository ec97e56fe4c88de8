# The language identifier on one line, and the embedding network's dense
# layers against Eigen's matrix-vector products of the same shapes.
find_package(Eigen3 3.3 REQUIRED NO_MODULE)
calyra_add_bench(lang_id_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/lang_id_bench.cc
  LINK ${VETCH_LANG_ID_MODEL_LINK} Eigen3::Eigen)
