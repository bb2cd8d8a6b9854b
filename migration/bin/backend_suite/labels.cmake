# Run by CTest after the discovered tests of backends_test are defined (see
# migration/CMakeLists.txt): labels each back end's instances.
foreach(test IN LISTS kiv_backend_sqlite_tests)
  if(test MATCHES "^Backends/(Pool|ReadPool)\\.")
    # The pool under many threads: ThreadSanitizer runs these too (kiv_concurrency_tests).
    set_tests_properties("${test}" PROPERTIES LABELS "unit;sqlite;concurrency")
  else()
    set_tests_properties("${test}" PROPERTIES LABELS "unit;sqlite")
  endif()
endforeach()
foreach(test IN LISTS kiv_backend_pg_tests)
  set_tests_properties("${test}" PROPERTIES LABELS "db;pg")
endforeach()
foreach(test IN LISTS kiv_backend_mysql_tests)
  set_tests_properties("${test}" PROPERTIES LABELS "db;mysql")
endforeach()
