# cmake -DINPUT=FILE -DOUTPUT=SOURCE -DFUNCTION=NAME -P EmbedText.cmake
# Writes a C++ source whose function keldora::NAME() answers the exact bytes of FILE.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" length)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n    "
       bytes "${bytes}")
math(EXPR size "${length} / 2")
file(WRITE "${OUTPUT}.tmp"
     "// Generated from ${INPUT} at build time.\n"
     "#include <string_view>\n\n"
     "namespace keldora {\n"
     "namespace {\n"
     "constexpr unsigned char kBytes[${size} + 1] = {\n    ${bytes}0x00};\n"
     "}  // namespace\n\n"
     "std::string_view ${FUNCTION}() { return {reinterpret_cast<const char*>(kBytes), ${size}}; }\n\n"
     "}  // namespace keldora\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
