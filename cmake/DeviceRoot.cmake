# The ready device root in the build tree: configuration, firmware, models, libraries and empty
# data folders. The demo and the tests copy it into a temporary directory and point DEVICE_ROOT
# at the copy.
set(KV_DEVICE_ROOT ${CMAKE_BINARY_DIR}/device)
foreach(dir dev dev/input proc sys/class/touch/touch_dev odm/firmware odm/lib64 odm/etc/touch
        vendor/firmware vendor/etc data/vendor/touch data/vendor/bsplog/touch data/property
        data/property/persist)
    file(MAKE_DIRECTORY ${KV_DEVICE_ROOT}/${dir})
endforeach()

# kv_device_file(<source file> <folder under the device root>): copied at build time.
function(kv_device_file src dest)
    get_filename_component(abs ${src} ABSOLUTE)
    get_filename_component(fname ${src} NAME)
    string(MAKE_C_IDENTIFIER "devfile_${dest}_${fname}" tgt)
    add_custom_command(OUTPUT ${KV_DEVICE_ROOT}/${dest}/${fname}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${KV_DEVICE_ROOT}/${dest}
        COMMAND ${CMAKE_COMMAND} -E copy ${abs} ${KV_DEVICE_ROOT}/${dest}/${fname}
        DEPENDS ${abs} VERBATIM)
    add_custom_target(${tgt} ALL DEPENDS ${KV_DEVICE_ROOT}/${dest}/${fname})
endfunction()

# kv_device_library(<target> <folder under the device root>): the built shared library is
# copied there after every link (for libraries the system loads by absolute path).
function(kv_device_library target dest)
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E make_directory ${KV_DEVICE_ROOT}/${dest}
        COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${target}> ${KV_DEVICE_ROOT}/${dest}/
        VERBATIM)
endfunction()
