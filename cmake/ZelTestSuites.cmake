# One ctest test per GoogleTest suite instead of per case.
#
# A sanitized test executable costs about a second of processor time just to
# start (its relocations and the sanitizers' start-up), so running each of
# well over a thousand cases in a process of its own spent more time starting
# processes than testing. A suite's cases run together in one process, as
# they do when the executable is run by hand; ctest still runs the suites in
# parallel and names the suite that failed, and the case is in its output.
#
# The suites are listed when ctest starts (like gtest_discover_tests in its
# PRE_TEST mode), so adding a test never touches a list here.
# ctest starts the suites it knows to be long first, from the times of its
# last run in the same tree; a fresh clone has none, so CI's run started them
# in the order they were defined and the longest, defined last, made the tail
# of the run on two cores. These are their seconds there under the
# sanitizers, for ctest's order only: a suite not listed starts after them,
# and the times of a tree's own runs take over once it has any.
set(ZEL_SUITE_SECONDS
  storage/TableCrashes=90 app/SeedProcess=29 app/FilterWindows=27 storage/FullTextTable=27
  export/BxXBrowserTest=27 app/RecordReports=24 language/SqlSubQueries=22 storage/IntegrityTest=22
  export/BxXDocumentExportTest=21 language/SelectDifferential=21 client/DataSetFiltersTest=18
  app/TableWindows=17 report/BxGroupedReportTest=16
)

function(zel_discover_suites target label env)
  set(costs)
  foreach(entry IN LISTS ZEL_SUITE_SECONDS)
    if(entry MATCHES "^${label}/([^=]+)=([0-9]+)$")
      string(APPEND costs "set(\"cost_${CMAKE_MATCH_1}\" ${CMAKE_MATCH_2})\n")
    endif()
  endforeach()
  set(script "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  file(WRITE "${script}.in" "${costs}
execute_process(COMMAND \"$<TARGET_FILE:${target}>\" --gtest_list_tests
                OUTPUT_VARIABLE out RESULT_VARIABLE rc TIMEOUT 120)
if(NOT rc EQUAL 0)
  add_test(${target}_cannot_list \"$<TARGET_FILE:${target}>\" --gtest_list_tests)
  set_tests_properties(${target}_cannot_list PROPERTIES LABELS ${label})
  return()
endif()
string(REPLACE \"\\n\" \";\" lines \"\${out}\")
foreach(line IN LISTS lines)
  # Suite lines start in the first column and end with '.', maybe followed
  # by a comment naming the parameter type of a typed suite.
  if(line MATCHES \"^([^ #][^ ]*)\\\\.( .*)?$\")
    set(suite \"\${CMAKE_MATCH_1}\")
    # Two executables may have suites of one name: the label tells them apart.
    set(name \"${label}/\${suite}\")
    add_test(\"\${name}\" \"$<TARGET_FILE:${target}>\" \"--gtest_filter=\${suite}.*\")
    set_tests_properties(\"\${name}\" PROPERTIES LABELS ${label} TIMEOUT 900
                         ENVIRONMENT \"${env}\")
    if(DEFINED \"cost_\${suite}\")
      set_tests_properties(\"\${name}\" PROPERTIES COST \"\${cost_\${suite}}\")
    endif()
  endif()
endforeach()
")
  file(GENERATE OUTPUT "${script}" INPUT "${script}.in")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
endfunction()
