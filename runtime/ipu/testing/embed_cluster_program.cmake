# Writes C++ source that holds a serialised cluster program as read-only data
# with its registrar, the way a generated IPU pipeline carries its programs:
#   cmake -DIN=<program.pb> -DOUT=<file.cc> -DSYMBOL=<C identifier> -P embed_cluster_program.cmake
# The source defines extern "C" <SYMBOL>[] and <SYMBOL>_size, and hands both
# to OskRegisterPipelineIrBlob before main.
file(READ ${IN} hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n    " bytes "${bytes}")
file(WRITE ${OUT} "// Generated from ${IN}; do not edit.
#include <cstdint>

#include \"host_sw/api/osk_api.h\"

extern \"C\" const unsigned char ${SYMBOL}[] = {
    ${bytes}};
extern \"C\" const int32_t ${SYMBOL}_size = ${size};

namespace {
const bool registered = (OskRegisterPipelineIrBlob(${SYMBOL}, ${SYMBOL}_size), true);
}  // namespace
")
