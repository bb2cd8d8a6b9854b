# The browser front end (frontend/): built with Node into the build folder and embedded
# as the server's front-end set.
#
#   kiv_frontend(<target> SYMBOL <namespace::function> OUT_DIR <folder>)
#
# installs the npm packages when package-lock.json changed (scripts/ensure-deps.mjs),
# type-checks and builds into <folder> (scripts/build.mjs, which prints the size), and
# embeds <folder> like kiv_embed() (base/embed.cmake) does. The generated table's names
# are whatever the build made: tests read them from the global property
# KIV_FRONTEND_DIST_DIR, never from fixed names.
#
# -DKIV_FRONTEND_STUB=ON embeds frontend/stub instead, a page that says the front end was
# left out, for machines without Node.js; the browser tests are then not registered.

option(KIV_FRONTEND_STUB "Embed a stub page instead of building the front end" OFF)

function(kiv_frontend target)
  cmake_parse_arguments(ARG "" "SYMBOL;OUT_DIR" "" ${ARGN})
  set(src "${CMAKE_SOURCE_DIR}/frontend")
  if(KIV_FRONTEND_STUB)
    set_property(GLOBAL PROPERTY KIV_FRONTEND_DIST_DIR "${src}/stub")
    kiv_embed(${target} SYMBOL ${ARG_SYMBOL} DIR "${src}/stub")
    return()
  endif()

  find_program(KIV_NODE node)
  find_program(KIV_NPM npm)
  if(NOT KIV_NODE OR NOT KIV_NPM)
    message(FATAL_ERROR "Node.js and npm build the front end (frontend/) and were not found: "
                        "run scripts/install-deps.sh, or configure with -DKIV_FRONTEND_STUB=ON "
                        "to embed a stub page instead")
  endif()
  execute_process(COMMAND "${KIV_NODE}" --version OUTPUT_VARIABLE node_version
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(REGEX REPLACE "^v" "" node_version "${node_version}")
  if(node_version VERSION_LESS 20.19)
    message(FATAL_ERROR "the front end needs Node.js 20.19 or later; ${KIV_NODE} is ${node_version}")
  endif()

  set_property(GLOBAL PROPERTY KIV_FRONTEND_DIST_DIR "${ARG_OUT_DIR}")
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS LIST_DIRECTORIES false "${src}/src/*")
  string(MAKE_C_IDENTIFIER "${ARG_SYMBOL}" id)
  set(out "${CMAKE_CURRENT_BINARY_DIR}/embed/${id}")
  set(embed_script "${CMAKE_SOURCE_DIR}/base/embed.cmake")
  add_custom_command(
    OUTPUT "${out}.cpp" "${out}.S" "${ARG_OUT_DIR}/index.html"
    COMMAND ${CMAKE_COMMAND} -E env "NPM=${KIV_NPM}" "${KIV_NODE}" scripts/ensure-deps.mjs
    COMMAND "${KIV_NODE}" scripts/build.mjs --outDir "${ARG_OUT_DIR}"
    COMMAND ${CMAKE_COMMAND} -DKIV_EMBED_DIR=${ARG_OUT_DIR} -DKIV_EMBED_SYMBOL=${ARG_SYMBOL}
            -DKIV_EMBED_OUT=${out} -P ${embed_script}
    DEPENDS ${sources} "${src}/package.json" "${src}/package-lock.json" "${src}/index.html"
            "${src}/vite.config.ts" "${src}/tsconfig.json" "${src}/scripts/build.mjs"
            "${src}/scripts/ensure-deps.mjs" ${embed_script}
    WORKING_DIRECTORY "${src}"
    COMMENT "Building the front end into ${ARG_OUT_DIR}"
    VERBATIM)
  target_sources(${target} PRIVATE "${out}.cpp" "${out}.S")
endfunction()
