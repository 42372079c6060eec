# Unity batches: a folder's units compiled a few at a time as one unit.
#
# Most of a unit's compile time here goes to the headers it shares with its
# neighbours (the standard library, the engine's own headers, gtest): a batch
# parses them once for several units, which cut the processor time of a cold
# sanitized build by about two thirds. CMake's own unity build writes each
# unit's absolute path into the batch, so a clone in another folder would
# miss the compiler cache the session filled; these batches include the
# units by their path under the source root, so every clone's batch has the
# same bytes.
#
# A unit's file-local names, headers and using-directives reach the units
# after it in its batch, where a clash fails the compile and an overload of a
# neighbour's helper is chosen silently. cmake/ZelUnityBatches.py reads every
# unit and the tree's headers it includes and puts two units in one batch
# only when they cannot meet that way, so nobody keeps a list of pairs: a
# build after an edit checks its target's batches again and, when two units
# of one batch now meet, fails naming them and regroups at the next build.
# A unit that carries compile properties of its own is compiled alone
# (ZEL_UNITY_ALONE). ZEL_UNITY=OFF compiles every unit alone,
# for a tree of one's own where single-file edits should recompile one file.
option(ZEL_UNITY "Compile each folder's units in batches" ON)

set(ZEL_UNITY_ALONE
  engine/storage/tests/ZelBaseTableFullTextTest.cpp
)

# Pairs of units ("first|second", paths under the source root) kept apart
# for a reason the scan cannot see.
set(ZEL_UNITY_APART
)

set(ZEL_UNITY_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/ZelUnityBatches.py)
if(ZEL_UNITY)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  # The interpreter itself rather than a version manager's shim in front of
  # it: the check runs at every build that touched a unit.
  execute_process(COMMAND ${Python3_EXECUTABLE} -c "import sys; print(sys.executable)"
                  OUTPUT_VARIABLE ZEL_PYTHON OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()

# zel_unity(NAME VAR SIZE): replaces the .cpp units in VAR by batches of at
# most SIZE units each, written under the build tree as unity/NAME/<n>.cpp.
# Units of one subfolder are batched together, so a batch keeps to units that
# share the most headers. Other sources (resources) stay as they are; a step
# that checks the batches again after an edit joins them.
function(zel_unity name var size)
  if(NOT ZEL_UNITY)
    return()
  endif()
  set(kept)
  set(groups)
  foreach(src IN LISTS ${var})
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${src})
    if(NOT src MATCHES "\\.cpp$" OR rel IN_LIST ZEL_UNITY_ALONE OR rel MATCHES "^\\.\\.")
      list(APPEND kept ${src})
      continue()
    endif()
    get_filename_component(sub ${rel} DIRECTORY)
    string(MAKE_C_IDENTIFIER "${sub}" key)
    if(NOT key IN_LIST groups)
      list(APPEND groups ${key})
      set(units_${key})
    endif()
    list(APPEND units_${key} ${rel})
  endforeach()
  if(NOT groups)
    set(${var} ${kept} PARENT_SCOPE)
    return()
  endif()

  set(out_dir ${CMAKE_BINARY_DIR}/unity/${name})
  set(args)
  foreach(pair IN LISTS ZEL_UNITY_APART)
    list(APPEND args --apart ${pair})
  endforeach()
  set(units)
  foreach(key IN LISTS groups)
    list(APPEND args -- ${units_${key}})
    list(APPEND units ${units_${key}})
  endforeach()
  execute_process(
    COMMAND ${ZEL_PYTHON} ${ZEL_UNITY_SCRIPT} batch ${size} ${out_dir} ${args}
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "Could not group the units of ${name} into batches")
  endif()
  file(STRINGS ${out_dir}/batches.txt lines)
  list(FILTER lines EXCLUDE REGEX "^apart ")
  list(LENGTH lines count)
  math(EXPR last "${count} - 1")
  foreach(n RANGE ${last})
    list(APPEND kept ${out_dir}/${n}.cpp)
  endforeach()

  # An edit may make two units of one batch meet: the check fails the build
  # naming them, and touches the file below so the next build configures
  # again and regroups them. The grouping just made needs no check.
  file(TOUCH ${out_dir}/checked)
  set(regroup ${out_dir}/regroup)
  if(NOT EXISTS ${regroup})
    file(TOUCH ${regroup})
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${regroup})
  file(STRINGS ${out_dir}/headers.txt headers)
  list(TRANSFORM units PREPEND ${CMAKE_SOURCE_DIR}/)
  list(TRANSFORM headers PREPEND ${CMAKE_SOURCE_DIR}/)
  add_custom_command(
    OUTPUT ${out_dir}/checked
    COMMAND ${ZEL_PYTHON} ${ZEL_UNITY_SCRIPT} check ${out_dir} ${out_dir}/checked ${regroup}
    DEPENDS ${ZEL_UNITY_SCRIPT} ${units} ${headers}
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    COMMENT "Checking the batches of ${name}"
    VERBATIM)
  list(APPEND kept ${out_dir}/checked)
  set(${var} ${kept} PARENT_SCOPE)
endfunction()

# The grouping's own cases: which units may share a batch, and the check.
if(ZEL_UNITY AND ZEL_BUILD_TESTS)
  add_test(NAME build/UnityBatches COMMAND ${ZEL_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/tests/ZelUnityBatchesTest.py)
  set_tests_properties(build/UnityBatches PROPERTIES LABELS build)
endif()
