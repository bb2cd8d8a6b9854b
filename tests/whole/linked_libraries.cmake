# cmake -DBINARY=<note-app> -DMODULE_DIR=<folder> -P linked_libraries.cmake
#
# The large libraries that only some features need are loaded by modules beside the
# binary, when first needed; the binary itself must not pull them in at every start,
# neither directly nor through another library. Each module must be where the binary
# looks for it.
set(module_only
  libmozjs libcurl libpq libmariadb libsoci_postgresql libsoci_mysql libgit2 libssh2
  libvips libgnutls)
set(modules image script fetch git db-server)

execute_process(COMMAND ldd ${BINARY} OUTPUT_VARIABLE linked RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "ldd ${BINARY} failed")
endif()
set(bad)
foreach(lib IN LISTS module_only)
  if(linked MATCHES "(^|[\n\t /])${lib}[-.]")
    list(APPEND bad ${lib})
  endif()
endforeach()
if(bad)
  message(FATAL_ERROR "${BINARY} loads at start what only its modules should: ${bad}\n${linked}")
endif()
foreach(name IN LISTS modules)
  if(NOT EXISTS ${MODULE_DIR}/note-app-${name}.so)
    message(FATAL_ERROR "the module note-app-${name}.so is not beside ${BINARY}")
  endif()
endforeach()
