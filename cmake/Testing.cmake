include(GoogleTest)
# One executable per test file, labelled by its folder (unit, integration, e2e).
function(rux_add_tests label)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(src IN LISTS sources)
    get_filename_component(name ${src} NAME_WE)
    set(target ${label}_${name})
    add_executable(${target} ${src})
    target_link_libraries(${target} PRIVATE rux_core rux_sim rux_testkit GTest::gtest_main GTest::gmock rux_warnings)
    # The test code itself is not optimised: it compiles in about half the
    # time, and the code under test keeps the tree's optimisation.
    target_compile_options(${target} PRIVATE -O0)
    if(name MATCHES "^process_")
      # Tests that start the executables find them through RUX_BIN_DIR.
      add_dependencies(${target} rux-dali rux-dali-sim)
    endif()
    if(name MATCHES "_soak_test$")
      # The fault soak runs for minutes: a label of its own to pick or skip it.
      set(properties LABELS soak TIMEOUT 420)
    else()
      set(properties LABELS ${label})
    endif()
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 30
      PROPERTIES ${properties} ENVIRONMENT "RUX_BIN_DIR=${CMAKE_BINARY_DIR}")
  endforeach()
endfunction()
