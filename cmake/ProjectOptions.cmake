# Compiler settings shared by every project target.
add_library(kv_warnings INTERFACE)
target_compile_options(kv_warnings INTERFACE
    -Wall -Wextra $<$<CXX_COMPILER_ID:GNU>:-Wshadow=local> -Wnon-virtual-dtor -Wcast-align -Wunused -Wpointer-arith
    -Wformat=2 -Wimplicit-fallthrough)
if(KV_WERROR)
    target_compile_options(kv_warnings INTERFACE -Werror)
endif()
# Every project target sees the one export header.
target_link_libraries(kv_warnings INTERFACE kv_export)

# Shared libraries export only what they mark with KV_EXPORT (platform/export/include/kv_export.h).
set(CMAKE_C_VISIBILITY_PRESET hidden)
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)

# Used by a deliverable that is a shared library: hidden by default, explicit exports only.
function(kv_shared_library name)
    add_library(${name} SHARED ${ARGN})
    set_target_properties(${name} PROPERTIES PREFIX "" OUTPUT_NAME ${name})
    target_link_libraries(${name} PRIVATE kv_warnings PUBLIC kv_export)
endfunction()

# A GoogleTest program registered with ctest. Extra arguments after SOURCES/LIBS.
function(kv_test name)
    cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBS} testsupport GTest::gtest_main GTest::gmock kv_warnings kv_export)
    # Tests that start real processes and play scenes in real time run one at a time, so that a
    # loaded machine does not turn their timing into failures.
    # The discovered tests' properties travel as one flat list, in which a second label would be
    # read as a property name (and the properties after it lost): one label a program.
    list(LENGTH T_LABELS label_count)
    if(label_count GREATER 1)
        message(FATAL_ERROR "kv_test(${name}): one label at most, not ${T_LABELS}")
    endif()
    set(serial "")
    if("integration" IN_LIST T_LABELS)
        set(serial RUN_SERIAL TRUE)
    endif()
    gtest_discover_tests(${name}
        DISCOVERY_TIMEOUT 60
        PROPERTIES ENVIRONMENT KV_NO_SCHED_FIFO=1 LABELS "${T_LABELS}" ${serial})
endfunction()

# An integration test that runs a real palpo on touchsim through the test rig (touchsim_rig).
function(kv_palpo_test name)
    cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
    kv_test(${name} SOURCES ${T_SOURCES} LIBS touchsim_rig ${T_LIBS} LABELS integration)
    add_dependencies(${name} palpo touchsim)
endfunction()

# Adds the listed subfolders in order. Every module is listed by name: a listed folder without
# a CMakeLists.txt stops the configure step, so that a lost or misspelt module cannot quietly
# drop out of the build. (A macro, so the subfolders see the caller's scope.)
macro(kv_add_modules)
    foreach(kv_module ${ARGN})
        if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${kv_module}/CMakeLists.txt)
            message(FATAL_ERROR "module '${kv_module}' listed in "
                    "${CMAKE_CURRENT_LIST_FILE} has no CMakeLists.txt")
        endif()
        add_subdirectory(${kv_module})
    endforeach()
endmacro()
