# Turns the built-in burn codes and tables into constant arrays.
# Usage: cmake -DDIR=data/renova -DOUT=builtin_data.inc -P embed_data.cmake
set(out "// Generated from data/renova; do not edit.\n")
foreach(pair "kBurnCode68:burncode_68.bin" "kBurnCode78:burncode_78.bin"
             "kTable68:table_68.bin" "kTable78:table_78.bin")
  string(REPLACE ":" ";" p "${pair}")
  list(GET p 0 name)
  list(GET p 1 file)
  file(READ "${DIR}/${file}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," body "${hex}")
  string(APPEND out "constexpr uint8_t ${name}[] = {${body}};\n")
endforeach()
file(WRITE "${OUT}" "${out}")
