# Writes the vault's error texts, read from vault_texts.json, as a header of string_view
# constants: "vaultLocked" becomes kVaultLocked. The front end's test fake reads the same file.
function(ostrel_vault_texts json_file header_file)
  file(READ "${json_file}" json)
  string(JSON count LENGTH "${json}")
  math(EXPR last "${count} - 1")
  set(lines "")
  foreach(i RANGE ${last})
    string(JSON key MEMBER "${json}" ${i})
    string(JSON text GET "${json}" "${key}")
    if(text MATCHES "[\"\\\\\n]")
      message(FATAL_ERROR "${json_file}: the text of ${key} holds a quote, a backslash or a line break")
    endif()
    string(SUBSTRING "${key}" 0 1 first)
    string(TOUPPER "${first}" first)
    string(SUBSTRING "${key}" 1 -1 rest)
    string(APPEND lines "inline constexpr std::string_view k${first}${rest} = \"${text}\";\n")
  endforeach()
  file(CONFIGURE OUTPUT "${header_file}" CONTENT
"#pragma once
// Generated from libs/ostrel-vault/vault_texts.json at configure time; edit that file.

#include <string_view>

namespace ostrel::vault::texts {

${lines}
}  // namespace ostrel::vault::texts
")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${json_file}")
endfunction()
