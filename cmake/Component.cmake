# kiv_component(<name> [LIBS <dep>...] [PRIVATE_LIBS <dep>...] [TEST_LIBS <dep>...]
#               [LABELS <label>...] [WAIVE_WARNINGS <flag>...])
#
# Builds the library kiv_<name> from every .cpp of the current folder and its
# sub-folders except *_test.cpp, and, when tests are on, one GoogleTest binary
# <name>_test from the *_test.cpp files, registered with CTest under the label
# "unit" plus LABELS.
#
# LIBS are the public dependencies: what the component's own headers include, so whoever
# uses the component needs them too. PRIVATE_LIBS are what only its .cpp files use; they
# are linked, but their headers are not offered to the components above, which must name
# such a library themselves. The test binary sits beside the code and gets both, plus
# TEST_LIBS. kiv_check_layering() holds every component to these lists.
#
# Every target gets the warnings of KIV_WARNINGS; WAIVE_WARNINGS takes some of them off
# this component's targets (its library and its tests) until its code, or a header it
# includes, passes them. Say in a comment beside it which code still trips them.
function(kiv_component name)
  cmake_parse_arguments(ARG "" "" "LIBS;PRIVATE_LIBS;TEST_LIBS;LABELS;WAIVE_WARNINGS"
                        ${ARGN})
  file(GLOB_RECURSE all_sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.S)
  set(lib_sources)
  set(test_sources)
  foreach(src IN LISTS all_sources)
    if(src MATCHES "_test\\.cpp$")
      list(APPEND test_sources ${src})
    elseif(NOT src MATCHES "/(tools|bin)/")
      list(APPEND lib_sources ${src})
    endif()
  endforeach()
  if(lib_sources)
    add_library(kiv_${name} STATIC ${lib_sources})
    target_link_libraries(kiv_${name} PUBLIC ${ARG_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
    kiv_warnings(kiv_${name} WAIVE ${ARG_WAIVE_WARNINGS})
  else()
    if(ARG_PRIVATE_LIBS)
      message(FATAL_ERROR "kiv_component(${name}): a component of headers alone has no "
                          "private dependencies: name them in LIBS")
    endif()
    add_library(kiv_${name} INTERFACE)
    target_link_libraries(kiv_${name} INTERFACE ${ARG_LIBS})
  endif()
  set_property(TARGET kiv_${name} PROPERTY KIV_COMPONENT ${name})
  _kiv_public_components(reach ${ARG_LIBS})
  set_property(TARGET kiv_${name} PROPERTY KIV_PUBLIC_COMPONENTS ${name} ${reach})

  # The headers may include only what LIBS offer; the sources what both lists offer.
  file(GLOB_RECURSE headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.hpp)
  list(FILTER headers EXCLUDE REGEX "/(tools|bin|testing)/")
  _kiv_check_includes("the headers of kiv_${name}" "${name};${reach}" ${headers})
  kiv_check_layering(kiv_${name})

  if(KIV_TESTS AND test_sources)
    add_executable(${name}_test ${test_sources})
    target_link_libraries(${name}_test PRIVATE kiv_${name} ${ARG_PRIVATE_LIBS}
                          ${ARG_TEST_LIBS} GTest::gtest_main GTest::gmock)
    kiv_warnings(${name}_test WAIVE ${ARG_WAIVE_WARNINGS})
    kiv_check_layering(${name}_test)
    kiv_discover_tests(${name}_test unit ${ARG_LABELS})
  endif()
endfunction()

# kiv_warnings(<target> [WAIVE <flag>...]): gives <target> the warnings of KIV_WARNINGS
# but the waived ones. They are errors only in the KIV_WERROR build.
function(kiv_warnings target)
  cmake_parse_arguments(ARG "" "" "WAIVE" ${ARGN})
  foreach(flag IN LISTS ARG_WAIVE)
    if(NOT flag IN_LIST KIV_WARNINGS)
      message(FATAL_ERROR "${target}: ${flag} is not one of KIV_WARNINGS (${KIV_WARNINGS})")
    endif()
  endforeach()
  set(flags ${KIV_WARNINGS})
  if(ARG_WAIVE)
    list(REMOVE_ITEM flags ${ARG_WAIVE})
  endif()
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # Clang (the fuzz builds) knows no -Wshadow=local, and its -Wconversion takes
    # -Wsign-conversion along.
    list(REMOVE_ITEM flags -Wshadow=local)
    if("-Wsign-conversion" IN_LIST ARG_WAIVE AND "-Wconversion" IN_LIST flags)
      list(APPEND flags -Wno-sign-conversion)
    endif()
  endif()
  target_compile_options(${target} PRIVATE ${flags})
endfunction()

# kiv_check_layering(<target>): the components whose headers the sources of <target>
# include must be ones that <target> links, directly or through their public
# dependencies. Dependencies point one way, downwards: a component defined later is
# never reachable, so including its headers is refused too. Call it once the target's
# libraries are all linked.
function(kiv_check_layering target)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    return()
  endif()
  get_target_property(links ${target} LINK_LIBRARIES)
  get_target_property(sources ${target} SOURCES)
  get_target_property(dir ${target} SOURCE_DIR)
  get_target_property(self ${target} KIV_COMPONENT)
  _kiv_public_components(reach ${links})
  if(self)
    list(APPEND reach ${self})
  endif()
  set(files)
  foreach(src IN LISTS sources)
    if(src MATCHES "\\.(cpp|hpp)$")
      get_filename_component(src ${src} ABSOLUTE BASE_DIR ${dir})
      list(APPEND files ${src})
    endif()
  endforeach()
  _kiv_check_includes(${target} "${reach}" ${files})
endfunction()

# Sets <var> to the components that linking <dep>... offers: each one's own name and
# what its public dependencies offer in turn.
function(_kiv_public_components var)
  set(reach)
  foreach(dep IN LISTS ARGN)
    if(TARGET ${dep})
      get_target_property(offered ${dep} KIV_PUBLIC_COMPONENTS)
      if(offered)
        list(APPEND reach ${offered})
      endif()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES reach)
  set(${var} ${reach} PARENT_SCOPE)
endfunction()

# Reports every "#include "<component>/..."" of <file>... whose component is not in
# <allowed>. An error in the KIV_WERROR build, a warning otherwise.
function(_kiv_check_includes what allowed)
  set(bad)
  foreach(file IN LISTS ARGN)
    file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"/]+/")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[^\"]*\"([^\"/]+)/.*$" "\\1" used "${line}")
      if(used IN_LIST KIV_COMPONENTS AND NOT used IN_LIST allowed)
        file(RELATIVE_PATH shown ${CMAKE_SOURCE_DIR} ${file})
        list(APPEND bad "${shown} includes ${used}/")
      endif()
    endforeach()
  endforeach()
  if(bad)
    list(REMOVE_DUPLICATES bad)
    list(JOIN bad "\n  " listed)
    if(KIV_WERROR)
      set(level SEND_ERROR)
    else()
      set(level WARNING)
    endif()
    message(${level} "${what}: includes beyond the declared dependencies (link the "
                     "component, in kiv_component: LIBS, PRIVATE_LIBS or TEST_LIBS; "
                     "one may use only those before it):\n  ${listed}")
  endif()
endfunction()

# kiv_discover_tests(<target> <label>...): registers every GoogleTest case of <target>
# with CTest under all the labels. The labels go on the folder: a list given as a test
# property would be split into more key/value pairs on its way to CTest.
function(kiv_discover_tests target)
  set_property(DIRECTORY APPEND PROPERTY LABELS ${ARGN})
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60)
endfunction()

# kiv_concurrency_tests(<target> [MATCHING <regex>...]): the cases of <target> whose
# names match a regex are labelled "concurrency", and <target> joins the build target
# concurrency_tests. The ThreadSanitizer build (KIV_TSAN) builds only that target and runs
# only that label. Without MATCHING the target labels its cases itself. The labels are
# set after discovery, beside the folder's labels; a case's own labels are replaced.
# Callable from any folder once <target> is defined.
function(kiv_concurrency_tests target)
  cmake_parse_arguments(ARG "" "" "MATCHING" ${ARGN})
  add_dependencies(concurrency_tests ${target})
  if(NOT ARG_MATCHING)
    return()
  endif()
  list(JOIN ARG_MATCHING "|" pattern)
  get_target_property(source_dir ${target} SOURCE_DIR)
  get_target_property(binary_dir ${target} BINARY_DIR)
  set(script ${binary_dir}/${target}_concurrency.cmake)
  file(WRITE ${script}
"foreach(test IN LISTS ${target}_TESTS)
  if(test MATCHES [==[${pattern}]==])
    set_tests_properties(\"\${test}\" PROPERTIES LABELS concurrency)
  endif()
endforeach()
")
  set_property(DIRECTORY ${source_dir} APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()

# kiv_add_subfolders(): adds every sub-folder of the current folder that holds a
# CMakeLists.txt (the topics of bench/, fuzz/ and tests/).
function(kiv_add_subfolders)
  file(GLOB entries LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(entry IN LISTS entries)
    if(IS_DIRECTORY ${entry} AND EXISTS ${entry}/CMakeLists.txt)
      add_subdirectory(${entry})
    endif()
  endforeach()
endfunction()

# kiv_module(<name> SOURCES <file>... [LIBS <dep>...])
#
# Builds the module note-app-<name>.so (base/module.hpp) beside the note-app binary from
# SOURCES, which leave the component library of the current folder; its entry is the C
# function kiv_<name>_module ("-" written "_"). LIBS are what only the module uses (the
# large libraries it exists to keep out of the binary) and the header libraries its
# sources include; it links none of our component libraries: it
# calls our code in the binary that loads it. So it may call only what that binary
# links in (a module that calls more fails to load, naming the symbol). And the binary's
# symbols come first: a function of the module named as one of the binary's (the
# facade's, say) would be bound to the binary's, so the module's own functions take a
# namespace of their own. Every build of the component builds its module too.
function(kiv_module name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  get_filename_component(component ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  if(NOT TARGET kiv_${component})
    message(FATAL_ERROR "kiv_module(${name}): call it after kiv_component(${component})")
  endif()
  set(sources)
  foreach(src IN LISTS ARG_SOURCES)
    get_filename_component(src ${src} ABSOLUTE)
    list(APPEND sources ${src})
  endforeach()
  get_target_property(component_sources kiv_${component} SOURCES)
  list(REMOVE_ITEM component_sources ${sources})
  set_property(TARGET kiv_${component} PROPERTY SOURCES ${component_sources})
  set(target kiv_module_${name})
  add_library(${target} MODULE ${sources})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS})
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME note-app-${name}
                        LIBRARY_OUTPUT_DIRECTORY ${KIV_MODULE_DIR})
  kiv_warnings(${target})
  add_dependencies(kiv_${component} ${target})
endfunction()
