# Turns the model list entries (one line per model number, "#" lines are comments) into a
# constant array of UTF-8 string literals.
# Usage: cmake -DIN=setting_models.txt -DOUT=setting_models.inc -P embed_models.cmake
file(STRINGS "${IN}" lines ENCODING UTF-8)
set(body "")
set(count 0)
foreach(line IN LISTS lines)
  if(line MATCHES "^#")
    continue()
  endif()
  string(REPLACE "\\" "\\\\" line "${line}")
  string(REPLACE "\"" "\\\"" line "${line}")
  string(APPEND body "    u8\"${line}\",\n")
  math(EXPR count "${count} + 1")
endforeach()
if(NOT count EQUAL 86)
  message(FATAL_ERROR "${IN}: ${count} entries, expected 86")
endif()
file(WRITE "${OUT}" "// Generated from ${IN}.\ninline constexpr const char8_t* kSettingModelEntries[] = {\n${body}};\n")
