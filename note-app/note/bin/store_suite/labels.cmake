# Run by CTest after the discovered tests of note_store_backends_test are defined (see
# note-app/CMakeLists.txt): labels each back end's instances as the data layer's suite does.
foreach(test IN LISTS kiv_note_store_sqlite_tests)
  set_tests_properties("${test}" PROPERTIES LABELS "unit;sqlite")
endforeach()
foreach(test IN LISTS kiv_note_store_pg_tests)
  set_tests_properties("${test}" PROPERTIES LABELS "db;pg")
endforeach()
foreach(test IN LISTS kiv_note_store_mysql_tests)
  set_tests_properties("${test}" PROPERTIES LABELS "db;mysql")
endforeach()
