# Writes OUTPUT, a C++ source holding the bytes of the compiled zone file INPUT
# as base_internal::kCriticalZoneData / kCriticalZoneDataSize.
# Run as: cmake -DINPUT=... -DOUTPUT=... -P embed_zone_data.cmake
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n" bytes "${bytes}")
file(WRITE ${OUTPUT}.tmp
"// Generated at build time from ${INPUT}; do not edit.\n"
"#include <stddef.h>\n\nnamespace base_internal {\n"
"extern const unsigned char kCriticalZoneData[];\nextern const size_t kCriticalZoneDataSize;\n"
"const unsigned char kCriticalZoneData[] = {\n${bytes}\n};\n"
"const size_t kCriticalZoneDataSize = ${size};\n}  // namespace base_internal\n")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
