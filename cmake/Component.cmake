# kiv_component(<name> [LIBS <dep>...] [TEST_LIBS <dep>...] [LABELS <label>...])
#
# Builds the library kiv_<name> from every .cpp of the current folder and its
# sub-folders except *_test.cpp, and, when tests are on, one GoogleTest binary
# <name>_test from the *_test.cpp files, registered with CTest under the label
# "unit" plus LABELS.
function(kiv_component name)
  cmake_parse_arguments(ARG "" "" "LIBS;TEST_LIBS;LABELS" ${ARGN})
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
    target_link_libraries(kiv_${name} PUBLIC ${ARG_LIBS})
  else()
    add_library(kiv_${name} INTERFACE)
    target_link_libraries(kiv_${name} INTERFACE ${ARG_LIBS})
  endif()
  if(KIV_TESTS AND test_sources)
    add_executable(${name}_test ${test_sources})
    target_link_libraries(${name}_test PRIVATE kiv_${name} ${ARG_TEST_LIBS}
                          GTest::gtest_main GTest::gmock)
    kiv_discover_tests(${name}_test unit ${ARG_LABELS})
  endif()
endfunction()

# kiv_discover_tests(<target> <label>...): registers every GoogleTest case of <target>
# with CTest under all the labels. The labels go on the folder: a list given as a test
# property would be split into more key/value pairs on its way to CTest.
function(kiv_discover_tests target)
  set_property(DIRECTORY APPEND PROPERTY LABELS ${ARGN})
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60)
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
