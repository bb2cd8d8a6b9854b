# The static assets of published pages, assembled into a build folder:
#
#   kiv_tpl_static(<out_dir>)
#
# writes
#   assets/css/main.<hash8>.css   main.css of this folder, then the KaTeX style sheet
#                                 with its font URLs pointing at assets/img/
#   assets/js/main.<hash8>.js     the KaTeX script, then main.js of this folder
#   assets/img/<hash20>.<ext>     every KaTeX font face as ttf, woff and woff2
#   assets-manifest.json          one member per font ("assets/img/KaTeX_<face>.<ext>"
#                                 to its stored name), "entrypoints" with the section
#                                 "main", and "main.css" / "main.js"
#
# Names carry a digest of their content, so a changed file is a new name and a page never
# mixes an old style sheet with a new script. KaTeX comes from Debian's libjs-katex and
# fonts-katex (scripts/install-deps.sh); KIV_KATEX_DIR may name another folder holding
# katex.min.css, katex.min.js and fonts/ (the npm package's dist/ has that shape).
#
# Runs while configuring; the sources are configure dependencies, so editing one
# assembles again on the next build. Files are rewritten only when their bytes change.

set(KIV_KATEX_DIR "/usr/share/javascript/katex" CACHE PATH
    "Folder with katex.min.css, katex.min.js and fonts/")

# Writes `content` to `path` unless the file already holds exactly that.
function(_kiv_write_if_changed path content)
  if(EXISTS "${path}")
    file(READ "${path}" old)
    if(old STREQUAL content)
      return()
    endif()
  endif()
  file(WRITE "${path}" "${content}")
endfunction()

function(kiv_tpl_static out_dir)
  set(src "${CMAKE_SOURCE_DIR}/assets/tpl-static")
  set(katex_css "${KIV_KATEX_DIR}/katex.min.css")
  set(katex_js "${KIV_KATEX_DIR}/katex.min.js")
  set(fonts "${KIV_KATEX_DIR}/fonts")
  if(NOT EXISTS "${katex_css}" OR NOT EXISTS "${katex_js}" OR NOT IS_DIRECTORY "${fonts}")
    message(FATAL_ERROR "KaTeX not found in ${KIV_KATEX_DIR}: install libjs-katex and "
                        "fonts-katex (scripts/install-deps.sh) or set KIV_KATEX_DIR")
  endif()
  file(GLOB font_files "${fonts}/KaTeX_*.ttf" "${fonts}/KaTeX_*.woff" "${fonts}/KaTeX_*.woff2")
  list(SORT font_files)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               "${src}/main.css" "${src}/main.js" "${src}/assemble.cmake" "${katex_css}"
               "${katex_js}" ${font_files})

  file(READ "${katex_css}" css_katex)
  set(kept)
  set(font_members "")
  foreach(font IN LISTS font_files)
    get_filename_component(name "${font}" NAME)
    string(REGEX REPLACE "^.*\\." "" ext "${name}")
    file(SHA256 "${font}" digest)
    string(SUBSTRING "${digest}" 0 20 digest)
    set(stored "assets/img/${digest}.${ext}")
    file(MAKE_DIRECTORY "${out_dir}/assets/img")
    file(COPY_FILE "${font}" "${out_dir}/${stored}" ONLY_IF_DIFFERENT)
    list(APPEND kept "${stored}")
    string(APPEND font_members "  \"assets/img/${name}\": \"${stored}\",\n")
    # The sheet lands in assets/css/, so the fonts are two folders up.
    string(REPLACE "url(fonts/${name})" "url(../../${stored})" css_katex "${css_katex}")
  endforeach()
  if(css_katex MATCHES "url\\(fonts/")
    message(FATAL_ERROR "kiv_tpl_static: ${katex_css} names a font that ${fonts} lacks")
  endif()

  file(READ "${src}/main.css" css_own)
  set(css "${css_own}\n/* KaTeX */\n${css_katex}\n")
  file(READ "${katex_js}" js_katex)
  file(READ "${src}/main.js" js_own)
  set(js "${js_katex}\n;\n${js_own}")

  string(SHA256 css_digest "${css}")
  string(SUBSTRING "${css_digest}" 0 8 css_digest)
  string(SHA256 js_digest "${js}")
  string(SUBSTRING "${js_digest}" 0 8 js_digest)
  set(css_name "assets/css/main.${css_digest}.css")
  set(js_name "assets/js/main.${js_digest}.js")
  _kiv_write_if_changed("${out_dir}/${css_name}" "${css}")
  _kiv_write_if_changed("${out_dir}/${js_name}" "${js}")
  list(APPEND kept "${css_name}" "${js_name}" "assets-manifest.json")

  _kiv_write_if_changed("${out_dir}/assets-manifest.json"
"{
${font_members}  \"entrypoints\": {
    \"main\": {
      \"assets\": {
        \"css\": [\"${css_name}\"],
        \"js\": [\"${js_name}\"]
      }
    }
  },
  \"main.css\": \"${css_name}\",
  \"main.js\": \"${js_name}\"
}
")

  # Files of an earlier assembly would otherwise stay in the set.
  file(GLOB_RECURSE present RELATIVE "${out_dir}" "${out_dir}/*")
  foreach(f IN LISTS present)
    if(NOT f IN_LIST kept)
      file(REMOVE "${out_dir}/${f}")
    endif()
  endforeach()
endfunction()
