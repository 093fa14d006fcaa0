# Turns the file INPUT into a C++ source OUTPUT defining songBlob / songBlobSize.
# With LENGTH_HEX (16 hex digits: a little-endian double), the header's song length is replaced by
# it, so that a player renders only the start of a long song.
file(READ "${INPUT}" HEX HEX)
if(DEFINED LENGTH_HEX AND NOT LENGTH_HEX STREQUAL "")
  string(SUBSTRING "${HEX}" 0 16 HEAD)
  string(SUBSTRING "${HEX}" 32 -1 TAIL)
  set(HEX "${HEAD}${LENGTH_HEX}${TAIL}")
endif()
string(LENGTH "${HEX}" HEX_LENGTH)
math(EXPR SIZE "${HEX_LENGTH} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," BYTES "${HEX}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" BYTES "${BYTES}")
file(WRITE "${OUTPUT}.tmp"
  "#include \"song/SongBlob.h\"\n"
  "// Generated from ${INPUT}; do not edit.\n"
  "alignas(8) const unsigned char songBlob[${SIZE} + 1] = {\n${BYTES}0x00};\n"
  "const unsigned long songBlobSize = ${SIZE};\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
