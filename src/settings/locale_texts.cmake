# Each language's phrases live in locales/<code>.json; a language whose file
# has not been written yet speaks English until it drops in. Shared by this
# folder and the Wine test project.
set(NUBRIX_LOCALE_CODES en_US ru_RU de_DE es_ES fr_FR it_IT ja_JP pl_PL pt_PT tr_TR zh_CN)

# Writes <out>, the table of language texts languages.cc includes.
function(nubrix_embed_locale_texts out)
  set(dir ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/locales)
  set(_texts "")
  foreach(code IN LISTS NUBRIX_LOCALE_CODES)
    set(_file ${dir}/${code}.json)
    if(NOT EXISTS ${_file})
      set(_file ${dir}/en_US.json)
    endif()
    file(READ ${_file} _json)
    string(APPEND _texts "{\"${code}\", R\"nbxjson(${_json})nbxjson\"},\n")
  endforeach()
  # Re-run the embedding when a file is added or edited.
  file(GLOB _locale_files CONFIGURE_DEPENDS ${dir}/*.json)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_locale_files})
  file(CONFIGURE OUTPUT ${out}
       CONTENT "// Generated from src/settings/locales/*.json; do not edit.\n${_texts}" @ONLY)
endfunction()
