include(${CMAKE_CURRENT_LIST_DIR}/ZelTestSuites.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/ZelTsanTests.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/ZelUnity.cmake)

# zel_fast_start(TARGET): a sanitized executable of the engine's folders is
# linked as a fixed-address program. As a position-independent one it carried
# over four million relocations, which the loader applied at every start:
# about two seconds of processor time, paid by each of the several hundred
# suites ctest starts and by every helper process a test starts. Fixed, a start costs about half as much and the file is a
# quarter smaller. The Qt folders keep position-independent executables, as
# Qt asks of programs using it; ThreadSanitizer trees keep them too.
function(zel_fast_start target)
  if(ZEL_SANITIZE)
    target_link_options(${target} PRIVATE -no-pie)
  endif()
endfunction()

# One static library per folder, built from every source in it (and in its
# subfolders other than tests/), and one test
# executable from the sources in its tests/ subfolder, labelled for ctest.
# Sources are globbed so that adding a unit never touches a shared list.
function(zel_folder dir target label)
  set(deps ${ARGN})
  # A folder may keep its units in subfolders by concern (still one library);
  # its tests/ subfolder builds the test executable instead.
  file(GLOB srcs CONFIGURE_DEPENDS
       ${CMAKE_SOURCE_DIR}/${dir}/*.cpp ${CMAKE_SOURCE_DIR}/${dir}/*/*.cpp ${CMAKE_SOURCE_DIR}/${dir}/*.qrc)
  list(FILTER srcs EXCLUDE REGEX "/${dir}/tests/")
  set(qt_folder OFF)
  if(dir MATCHES "^(platform/(gui|graphics)|report/|app)")
    set(qt_folder ON)
  endif()
  zel_unity(${target} srcs 8)
  # moc looks for Q_OBJECT in a target's headers, which it finds beside the
  # target's units by name; batches hide those names, so the Qt folders list
  # their headers themselves.
  if(qt_folder AND srcs)
    file(GLOB hdrs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.h ${CMAKE_SOURCE_DIR}/${dir}/*/*.h)
    list(FILTER hdrs EXCLUDE REGEX "/${dir}/tests/")
    list(APPEND srcs ${hdrs})
  endif()
  if(srcs)
    add_library(${target} STATIC ${srcs})
    target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${deps})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${deps})
  endif()

  # Only the Qt folders need moc and rcc; running them elsewhere costs build time.
  if(qt_folder AND srcs)
    set_target_properties(${target} PROPERTIES AUTOMOC ON AUTORCC ON)
  endif()

  if(NOT ZEL_BUILD_TESTS)
    return()
  endif()
  file(GLOB test_srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/tests/*.cpp)
  zel_tsan_test_sources(${dir} test_srcs)
  if(NOT test_srcs)
    return()
  endif()
  set(test_target ${target}_tests)
  zel_unity(${test_target} test_srcs 8)
  if(qt_folder)
    file(GLOB test_hdrs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/tests/*.h)
    list(APPEND test_srcs ${test_hdrs})
  endif()
  add_executable(${test_target} ${test_srcs})
  if(qt_folder)
    set_target_properties(${test_target} PROPERTIES AUTOMOC ON AUTORCC ON)
  endif()
  target_link_libraries(${test_target} PRIVATE ${target} zel_source_root GTest::gtest GTest::gmock GTest::gtest_main)
  if(NOT qt_folder)
    zel_fast_start(${test_target})
  endif()
  # Engine tests share the fixtures in engine/testsupport.
  if(dir MATCHES "^engine/")
    target_link_libraries(${test_target} PRIVATE zel_test_support)
  endif()
  set(test_env "QT_QPA_PLATFORM=offscreen;ZEL_TEST_HELPER_DIR=${CMAKE_BINARY_DIR}")
  zel_discover_suites(${test_target} ${label} "${test_env}")
endfunction()
