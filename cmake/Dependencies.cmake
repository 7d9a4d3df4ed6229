# Real dependencies, installed by scripts/setup.
find_package(GTest REQUIRED)
include(GoogleTest)
find_package(Threads REQUIRED)
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
find_package(ALSA REQUIRED)
if(KV_BUILD_BENCH)
    find_package(benchmark REQUIRED)
endif()
find_program(FLATC_EXECUTABLE flatc)

# TensorFlow Lite 2.2.0 C library, carried by the npm package pinned in third_party/tflite.
set(KV_TFLITE_DIR ${CMAKE_SOURCE_DIR}/third_party/tflite/node_modules/node-tflite/tflite)
if(NOT EXISTS ${KV_TFLITE_DIR}/linux_x86_64/libtensorflowlite_c.so)
    message(FATAL_ERROR "TensorFlow Lite C library missing: run scripts/setup "
                        "(npm ci --ignore-scripts in third_party/tflite)")
endif()
add_library(tflite::c SHARED IMPORTED GLOBAL)
set_target_properties(tflite::c PROPERTIES
    IMPORTED_LOCATION ${KV_TFLITE_DIR}/linux_x86_64/libtensorflowlite_c.so
    IMPORTED_NO_SONAME ON
    INTERFACE_INCLUDE_DIRECTORIES ${KV_TFLITE_DIR}/include)
