# Writes a C++ source that holds one file's bytes, so that pages stay real
# files in the tree and need nothing at run time.
#   cmake -DIN=page.html -DOUT=page.cpp -DNAME=kPage -P embed.cmake
file(READ "${IN}" bytes HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${bytes}")
file(WRITE "${OUT}"
  "// Generated from ${IN}; do not edit.\n"
  "#include <string_view>\n"
  "namespace zel::devserver::pages {\n"
  "static const char data[] = {${bytes}};\n"
  "extern const std::string_view ${NAME}(data, sizeof data);\n"
  "}\n")
