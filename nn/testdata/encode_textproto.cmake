# Encodes a text-format message into its binary form with protoc.
# -DPROTOC= -DIMPORT_DIR= -DPROTO= -DTYPE= -DINPUT= -DOUTPUT=
get_filename_component(out_dir ${OUTPUT} DIRECTORY)
file(MAKE_DIRECTORY ${out_dir})
execute_process(
  COMMAND ${PROTOC} -I${IMPORT_DIR} --encode=${TYPE} ${PROTO}
  WORKING_DIRECTORY ${IMPORT_DIR}
  INPUT_FILE ${INPUT}
  OUTPUT_FILE ${OUTPUT}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  file(REMOVE ${OUTPUT})
  message(FATAL_ERROR "protoc --encode=${TYPE} failed on ${INPUT}")
endif()
