# Run by CPack on the files it is about to package (CPACK_PRE_BUILD_SCRIPTS):
# strips the programs as Debian's dh_strip does: symbols, debugging
# information and the compiler's .comment and .note sections.
file(GLOB_RECURSE _files LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
list(FILTER _files INCLUDE REGEX "/usr/bin/[^/]+$")
if(NOT _files)
    message(FATAL_ERROR "no program to strip in ${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
endif()
foreach(_file IN LISTS _files)
    execute_process(COMMAND "${CPACK_TARVELO_STRIP}" --remove-section=.comment
                            --remove-section=.note "${_file}" RESULT_VARIABLE _result)
    if(NOT _result EQUAL 0)
        message(FATAL_ERROR "cannot strip ${_file}")
    endif()
endforeach()
