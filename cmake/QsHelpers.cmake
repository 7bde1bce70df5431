# qs_add_linked_executable(<name> SOURCES ... [DEPS <subsystem> ...])
# An executable that links the objects of the named subsystem folders (platform and core always),
# or every object of the static library when no DEPS are given.
function(qs_add_linked_executable name)
  cmake_parse_arguments(E "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${E_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/include
                             ${CMAKE_SOURCE_DIR}/tests)
  if(E_DEPS)
    set(_objs)
    foreach(d platform core ${E_DEPS})
      get_target_property(_type qs_${d} TYPE)
      if(_type STREQUAL "OBJECT_LIBRARY")
        list(APPEND _objs $<TARGET_OBJECTS:qs_${d}>)
      endif()
    endforeach()
    list(REMOVE_DUPLICATES _objs)
    target_sources(${name} PRIVATE ${_objs})
    target_link_libraries(${name} PRIVATE Threads::Threads ${CMAKE_DL_LIBS})
  else()
    # Every object, as in the shared library: the hooks a subsystem installs for the ones below it
    # are in files that nothing else needs to name.
    target_link_libraries(${name} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,qs_storage_static>")
  endif()
  if(QS_FUZZ)
    # Every object carries coverage hooks; the runtime that defines them lives in the executable,
    # which exports it to the plug-ins it loads (built with the same hooks, linked without it).
    set_target_properties(${name} PROPERTIES ENABLE_EXPORTS ON)
  endif()
endfunction()

# qs_test(<name> SOURCES ... [DEPS <subsystem> ...] [ISOLATED])
# One GoogleTest executable per subsystem. DEPS names subsystem folders whose objects are linked
# (platform and core are always linked); without DEPS the whole static library is linked.
# ISOLATED gives every test of the program a private runtime folder and current folder, for suites
# that start the library's logs or file-system layer.
function(qs_test name)
  cmake_parse_arguments(T "ISOLATED" "" "SOURCES;DEPS" ${ARGN})
  if(T_ISOLATED)
    list(APPEND T_SOURCES ${CMAKE_SOURCE_DIR}/tests/support/isolation/ProcessIsolation.cpp)
  endif()
  qs_add_linked_executable(${name} SOURCES ${T_SOURCES} DEPS ${T_DEPS})
  if(TARGET qs_testsupport)
    target_link_libraries(${name} PRIVATE qs_testsupport)
  endif()
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main GTest::gmock)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120
                       PROPERTIES ENVIRONMENT "QS_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endfunction()

# qs_fuzz_target(<name> SOURCES ... [DEPS ...] [CORPUS <dir>])
# With QS_FUZZ (clang) a libFuzzer binary, and a test (label "fuzz") that fuzzes it for
# QS_FUZZ_SECONDS from its seeds, writing what it finds to a folder of the build tree; the target
# qs_fuzz_targets builds them all. Otherwise the same entry point behind a driver that replays the
# corpus seeds and a fixed number of generated inputs, so every build runs it as a test.
set(QS_FUZZ_SECONDS 5 CACHE STRING "Seconds of libFuzzer per fuzz target in the fuzz tests")
if(QS_FUZZ AND NOT TARGET qs_fuzz_targets)
  add_custom_target(qs_fuzz_targets)
endif()
function(qs_fuzz_target name)
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;DEPS" ${ARGN})
  qs_add_linked_executable(${name} SOURCES ${F_SOURCES} DEPS ${F_DEPS})
  if(QS_FUZZ)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    add_dependencies(qs_fuzz_targets ${name})
    # New inputs go to the first folder; the seeds are only read.
    set(_found ${CMAKE_CURRENT_BINARY_DIR}/${name}_found)
    file(MAKE_DIRECTORY ${_found})
    add_test(NAME ${name} COMMAND ${name} -max_total_time=${QS_FUZZ_SECONDS} -rss_limit_mb=2048
                                  -timeout=30 -print_final_stats=1 ${_found} ${F_CORPUS}
             WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set_tests_properties(${name} PROPERTIES LABELS fuzz)
  else()
    target_sources(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/fuzz/replay_driver.cpp)
    set(_corpus "")
    if(F_CORPUS)
      set(_corpus ${F_CORPUS})
    endif()
    add_test(NAME ${name} COMMAND ${name} ${_corpus})
  endif()
endfunction()
