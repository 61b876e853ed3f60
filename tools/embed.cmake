# Writes a C++ source that holds the bytes of IN as kavomad2::cli::sample_data.
file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR bytes "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," body "${hex}")
file(WRITE "${OUT}" "// Generated from ${IN}; do not edit.\n#include <cstddef>\n#include <cstdint>\n"
  "namespace kavomad2::cli {\nextern const std::uint8_t sample_data[];\nextern const std::size_t sample_size;\n"
  "const std::uint8_t sample_data[] = {${body}};\nconst std::size_t sample_size = ${bytes};\n}\n")
