# Files installed compressed, as Debian ships manual pages and changelogs:
# gzip -9n, so no name or time stamp goes inside and the same file always
# gives the same bytes.
#   gzip_for_install(TARGET FILE...)
# makes <current binary dir>/<name of FILE>.gz of each FILE in TARGET (built
# with all) and lists them in ${TARGET}_FILES.
include_guard(GLOBAL)

function(gzip_for_install target)
  set(outputs)
  foreach(source ${ARGN})
    get_filename_component(source ${source} ABSOLUTE)
    get_filename_component(name ${source} NAME)
    set(copy ${CMAKE_CURRENT_BINARY_DIR}/${name})
    add_custom_command(OUTPUT ${copy}.gz
      COMMAND ${CMAKE_COMMAND} -E copy ${source} ${copy}
      COMMAND gzip -9nf ${copy}
      DEPENDS ${source} VERBATIM)
    list(APPEND outputs ${copy}.gz)
  endforeach()
  add_custom_target(${target} ALL DEPENDS ${outputs})
  set(${target}_FILES ${outputs} PARENT_SCOPE)
endfunction()
