# Writes a Python source file as a C++ header holding its bytes, so that the module carries the
# source it runs and the source stays a real .py file, linted and read like any other.
#
#   cmake -DINPUT=src/x.py -DOUTPUT=build/.../x.hpp -DNAME=kXSource -P cmake/embed_python.cmake
#
# The header defines qirex::embedded::NAME, a std::string_view over the file's bytes (UTF-8, no
# terminating NUL counted; one is stored after them for the interpreter's C API).
file(READ "${INPUT}" bytes HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," array "${bytes}")
# Twelve bytes a line.
string(REPEAT "'\\\\x[0-9a-f][0-9a-f]'," 12 line)
string(REGEX REPLACE "(${line})" "\\1\n    " array "${array}")
get_filename_component(source "${INPUT}" NAME)
set(text "// Generated at build time from ${source} by cmake/embed_python.cmake: do not edit.
#pragma once

#include <string_view>

namespace qirex::embedded {

inline constexpr char ${NAME}Bytes[] = {
    ${array}'\\0'};
inline constexpr std::string_view ${NAME}{${NAME}Bytes, sizeof ${NAME}Bytes - 1};

}  // namespace qirex::embedded
")
# Rewritten only when it changes, so that an unchanged source recompiles nothing.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT "${old}" STREQUAL "${text}")
  file(WRITE "${OUTPUT}" "${text}")
endif()
