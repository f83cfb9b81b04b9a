# Writes a C++ source defining one std::string_view for each asset, holding
# the file's bytes: cmake -DOUT=file.cpp -DASSETS="name=path|name=path..." -P
# this.
# The bytes go in as a char array of hex escapes, so that nothing in a file
# can end the literal.
set(text "// Written by scripts/embed-assets.cmake from src/page/assets; do not edit.\n")
string(APPEND text "#include \"page/page_assets.h\"\n\nnamespace {\n")
set(views "")
string(REPLACE "|" ";" pairs "${ASSETS}")
foreach(pair IN LISTS pairs)
  string(REPLACE "=" ";" parts "${pair}")
  list(GET parts 0 name)
  list(GET parts 1 path)
  file(READ "${path}" hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(APPEND text "constexpr char ${name}_bytes[${size} + 1] = {${bytes}'\\0'};\n")
  string(APPEND views "const std::string_view ${name}(${name}_bytes, ${size});\n")
endforeach()
string(APPEND text "}  // namespace\n\n${views}")
file(WRITE "${OUT}.new" "${text}")
file(COPY_FILE "${OUT}.new" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.new")
