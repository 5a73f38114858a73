# Every tests/<layer>/<name>_test.cpp becomes its own executable, so that a test
# needing its own process-wide world (OS profile, privileges, transport) gets one.
find_package(GTest REQUIRED)
include(GoogleTest)

function(qb_add_layer_tests layer)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(src IN LISTS sources)
    get_filename_component(name ${src} NAME_WE)
    set(target ${layer}_${name})
    add_executable(${target} ${src})
    target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
    target_compile_definitions(${target} PRIVATE QB_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    gtest_discover_tests(${target}
      PROPERTIES LABELS ${layer} TIMEOUT 300
      DISCOVERY_TIMEOUT 60)
  endforeach()
endfunction()
