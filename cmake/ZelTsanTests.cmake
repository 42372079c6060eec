# The ThreadSanitizer stage of scripts/test.sh runs only the threaded cases of
# the storage, language and client tests (the patterns there). Building every test
# source of those folders under ThreadSanitizer doubled the compile time of a
# cold run for cases it never runs, so a ThreadSanitizer tree builds only the
# files that hold those cases, plus the folders' helper sources (files not
# named *Test.cpp). A case moved to another file must bring its file here:
# the stage fails when a pattern finds no case.
set(ZEL_TSAN_TEST_SOURCES
  engine/storage/tests/ZelBaseTableTest.cpp
  engine/storage/tests/ZelBaseTableIndexesTest.cpp
  engine/storage/tests/ZelBaseTableLocksTest.cpp
  engine/storage/tests/ZelCatalogTest.cpp
  engine/storage/tests/ZelCatalogThreadsTest.cpp
  engine/storage/tests/ZelCatalogProcessTest.cpp
  engine/storage/tests/ZelPageManTest.cpp
  engine/storage/tests/ZelPageManJournalTest.cpp
  engine/storage/tests/ZelPageManSitesTest.cpp
  engine/storage/tests/ZelPageManThreadsTest.cpp
  engine/storage/tests/ZelSessionListTest.cpp
  engine/language/tests/VrcCalculationsTest.cpp
  engine/language/tests/VrcForEachTest.cpp
  engine/language/tests/ZelSqlCalculationsTest.cpp
  engine/language/tests/ZelSqlSelectSharingTest.cpp
  engine/client/tests/ZelDatabaseTest.cpp
  engine/client/tests/ZelBatchMoveTest.cpp
  engine/client/tests/ZelCallInterfaceStatementsTest.cpp
  engine/client/tests/ZelRemoteThreadsTest.cpp
)

# zel_tsan_test_sources(DIR VAR): in a ThreadSanitizer tree, narrows the test
# sources in VAR of a folder the stage runs cases of to the files holding
# them; other folders and other trees keep every source.
function(zel_tsan_test_sources dir var)
  if(NOT ZEL_TSAN OR NOT ZEL_TSAN_TEST_SOURCES MATCHES "(^|;)${dir}/tests/")
    return()
  endif()
  set(kept)
  foreach(src ${${var}})
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${src})
    get_filename_component(name ${src} NAME)
    if(rel IN_LIST ZEL_TSAN_TEST_SOURCES OR NOT name MATCHES "Test\\.cpp$")
      list(APPEND kept ${src})
    endif()
  endforeach()
  set(${var} ${kept} PARENT_SCOPE)
endfunction()
