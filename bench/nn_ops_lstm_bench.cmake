# The LSTM operator against a plain Eigen step.
calyra_add_bench(nn_ops_lstm_bench
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/nn_ops_lstm_bench.cc
  LINK ${CALYRA_NN_OPS_LINK})
