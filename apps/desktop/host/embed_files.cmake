# Turns the packed page (manifest.json and its .br files, written by ui/scripts/pack.mjs) into a
# C++ source that defines ostrel::host::embedded_assets().
#   cmake -DPACKED=<packed folder> -DOUT=<generated .cpp> -P embed_files.cmake
file(READ "${PACKED}/manifest.json" manifest)
string(JSON script_hash GET "${manifest}" scriptHash)
string(JSON count LENGTH "${manifest}" files)

set(arrays "")
set(rows "")
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  string(JSON path GET "${manifest}" files ${i} path)
  string(JSON br GET "${manifest}" files ${i} br)
  string(JSON size GET "${manifest}" files ${i} size)
  file(READ "${PACKED}/${br}" hex HEX)
  string(LENGTH "${hex}" hex_len)
  math(EXPR stored "${hex_len} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # Break the long line every 32 bytes to keep the source readable by tools.
  string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){32})" "\\1\n" bytes "${bytes}")
  string(APPEND arrays "alignas(16) const unsigned char file_${i}[${stored}] = {\n${bytes}\n};\n")
  string(APPEND rows "    {\"${path}\", {file_${i}, ${stored}}, ${size}},\n")
endforeach()

set(source "// Generated from the front-end build by embed_files.cmake. Do not edit.
#include \"host/embedded_files.hpp\"

namespace ostrel::host {
namespace {
${arrays}
const EmbeddedFile table[] = {
${rows}};
}  // namespace

EmbeddedAssets embedded_assets() {
    return EmbeddedAssets{std::span<const EmbeddedFile>(table), \"${script_hash}\"};
}

}  // namespace ostrel::host
")

# Rewrite only on change so the object is rebuilt only when the page changed.
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
  if(old STREQUAL source)
    return()
  endif()
endif()
file(WRITE "${OUT}" "${source}")
