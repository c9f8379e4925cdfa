# One place decides the sanitizer flags, so every target of a build shares them.
if(REZ_SANITIZE STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
elseif(REZ_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
elseif(NOT REZ_SANITIZE STREQUAL "")
    message(FATAL_ERROR "REZ_SANITIZE must be empty, address or thread, not '${REZ_SANITIZE}'")
endif()

# rez_plugin_code(target...): libraries that go into component plug-ins. A plug-in
# never links the host, so it lacks the type information of the host's classes
# (LibManager's lives in rez), which the sanitizer's check of dynamic types needs:
# that check is left out of such code, here and in the fuzz build, whose
# rez_fuzz_instrument reads the mark.
function(rez_plugin_code)
    foreach(target IN LISTS ARGN)
        set_property(TARGET ${target} PROPERTY REZ_PLUGIN_CODE ON)
        if(REZ_SANITIZE STREQUAL "address")
            target_compile_options(${target} PUBLIC -fno-sanitize=vptr)
        endif()
    endforeach()
endfunction()
