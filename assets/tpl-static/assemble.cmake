# The static assets of published pages, assembled into a build folder:
#
#   kiv_tpl_static(<out_dir>)
#
# writes
#   assets/css/main.<hash8>.css   main.css of this folder, then the KaTeX style sheet
#                                 with its font URLs pointing at assets/img/
#   assets/js/main.<hash8>.js     the KaTeX script, then main.js of this folder
#   assets/img/<hash20>.<ext>     every KaTeX font face as ttf, woff and woff2
#   assets/css/prism.<hash8>.css  the code highlighter's light theme
#   assets/js/prism.<hash8>.js    the code highlighter with the languages of
#                                 KIV_PRISM_LANGUAGES, ready to colour the page
#   assets-manifest.json          one member per font ("assets/img/KaTeX_<face>.<ext>"
#                                 to its stored name), "entrypoints" with the sections
#                                 "main" and "prism", and "main.css" / "main.js" /
#                                 "prism.css" / "prism.js"
#
# Names carry a digest of their content, so a changed file is a new name and a page never
# mixes an old style sheet with a new script. KaTeX comes from Debian's libjs-katex and
# fonts-katex (scripts/install-deps.sh); KIV_KATEX_DIR may name another folder holding
# katex.min.css, katex.min.js and fonts/ (the npm package's dist/ has that shape).
# The code highlighter comes from Debian's node-prismjs; KIV_PRISM_DIR may name another
# folder of the same shape (components/, themes/; the npm package has it too). Books are
# read offline and must not make readers' browsers call another host, so the highlighter
# is shipped whole: no language is fetched later, and a language left out of the list
# simply stays plain text.
#
# Runs while configuring; the sources are configure dependencies, so editing one
# assembles again on the next build. Files are rewritten only when their bytes change.

set(KIV_KATEX_DIR "/usr/share/javascript/katex" CACHE PATH
    "Folder with katex.min.css, katex.min.js and fonts/")
set(KIV_PRISM_DIR "/usr/share/nodejs/prismjs" CACHE PATH
    "Folder with the code highlighter's components/ and themes/")
# Load order matters: a language comes after the ones it extends (css and javascript
# after markup, javascript after clike, typescript after javascript, cpp after c,
# markdown after yaml for its front matter).
set(KIV_PRISM_LANGUAGES
    markup css clike javascript typescript json bash python c cpp java go rust sql yaml
    toml markdown diff)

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

# Writes `content` to <out_dir>/assets/<kind>/<stem>.<8 hex digits of its digest>.<kind>
# and sets `var` to that name relative to out_dir.
function(_kiv_write_hashed out_dir kind stem content var)
  string(SHA256 digest "${content}")
  string(SUBSTRING "${digest}" 0 8 digest)
  set(name "assets/${kind}/${stem}.${digest}.${kind}")
  _kiv_write_if_changed("${out_dir}/${name}" "${content}")
  set(${var} "${name}" PARENT_SCOPE)
endfunction()

function(kiv_tpl_static out_dir)
  # Tests read the assembled set from here.
  set_property(GLOBAL PROPERTY KIV_TPL_STATIC_DIR "${out_dir}")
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

  set(prism_dir "${KIV_PRISM_DIR}")
  set(prism_css "${prism_dir}/themes/prism.min.css")
  set(prism_parts)
  foreach(language IN LISTS KIV_PRISM_LANGUAGES)
    list(APPEND prism_parts "${prism_dir}/components/prism-${language}.min.js")
  endforeach()
  foreach(needed IN ITEMS "${prism_dir}/components/prism-core.min.js" "${prism_css}"
                          ${prism_parts})
    if(NOT EXISTS "${needed}")
      message(FATAL_ERROR "code highlighter file ${needed} not found: install node-prismjs "
                          "(scripts/install-deps.sh) or set KIV_PRISM_DIR")
    endif()
  endforeach()

  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               "${src}/main.css" "${src}/main.js" "${src}/assemble.cmake" "${katex_css}"
               "${katex_js}" ${font_files} "${prism_dir}/components/prism-core.min.js"
               "${prism_css}" ${prism_parts})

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
  _kiv_write_hashed("${out_dir}" css main "${css}" css_name)
  _kiv_write_hashed("${out_dir}" js main "${js}" js_name)

  file(READ "${prism_css}" css_prism)
  # The core first; every component registers its language on the core's object.
  file(READ "${prism_dir}/components/prism-core.min.js" js_prism)
  foreach(part IN LISTS prism_parts)
    file(READ "${part}" text)
    string(APPEND js_prism "\n;\n${text}")
  endforeach()
  _kiv_write_hashed("${out_dir}" css prism "${css_prism}" prism_css_name)
  _kiv_write_hashed("${out_dir}" js prism "${js_prism}\n" prism_js_name)
  list(APPEND kept "${css_name}" "${js_name}" "${prism_css_name}" "${prism_js_name}"
       "assets-manifest.json")

  _kiv_write_if_changed("${out_dir}/assets-manifest.json"
"{
${font_members}  \"entrypoints\": {
    \"main\": {
      \"assets\": {
        \"css\": [\"${css_name}\"],
        \"js\": [\"${js_name}\"]
      }
    },
    \"prism\": {
      \"assets\": {
        \"css\": [\"${prism_css_name}\"],
        \"js\": [\"${prism_js_name}\"]
      }
    }
  },
  \"main.css\": \"${css_name}\",
  \"main.js\": \"${js_name}\",
  \"prism.css\": \"${prism_css_name}\",
  \"prism.js\": \"${prism_js_name}\"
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
