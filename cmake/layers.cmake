# Layers by construction: a library of ours may include only the headers of
# its own sources and of the libraries of ours it links (directly or through
# them). Each library's sources are checked before it is compiled, so an
# include that reaches upward fails the build and names the file.
#
# A header belongs to the library that compiles the source of the same name;
# a header without a source belongs to the first library declared in its
# folder.

set_property(GLOBAL PROPERTY CORVEX_LAYERED_TARGETS "")

function(corvex_layered name)
  set_property(GLOBAL APPEND PROPERTY CORVEX_LAYERED_TARGETS ${name})
endfunction()

# The libraries of ours |target| links, itself included.
function(_corvex_closure target out)
  set(seen ${target})
  set(queue ${target})
  while(queue)
    list(POP_FRONT queue current)
    get_target_property(links ${current} LINK_LIBRARIES)
    foreach(link IN LISTS links)
      if(TARGET ${link} AND link MATCHES "^corvex_" AND NOT link IN_LIST seen)
        list(APPEND seen ${link})
        list(APPEND queue ${link})
      endif()
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# The project's headers |target| owns, relative to the source root.
function(_corvex_owned target out)
  get_target_property(dir ${target} SOURCE_DIR)
  get_target_property(sources ${target} SOURCES)
  set(owned "")
  foreach(source IN LISTS sources)
    if(IS_ABSOLUTE ${source})
      continue()  # generated
    endif()
    get_filename_component(stem ${dir}/${source} NAME_WE)
    get_filename_component(folder ${dir}/${source} DIRECTORY)
    list(APPEND owned ${folder}/${stem}.h)
    get_property(first GLOBAL PROPERTY CORVEX_FOLDER_OWNER_${folder})
    if(NOT first)
      set_property(GLOBAL PROPERTY CORVEX_FOLDER_OWNER_${folder} ${target})
    endif()
  endforeach()
  set(${out} ${owned} PARENT_SCOPE)
endfunction()

function(corvex_check_layers)
  get_property(targets GLOBAL PROPERTY CORVEX_LAYERED_TARGETS)
  set(all_owned "")
  foreach(target IN LISTS targets)
    _corvex_owned(${target} owned)
    set(OWNED_${target} ${owned})
    list(APPEND all_owned ${owned})
  endforeach()
  # Headers without a source of their own.
  file(GLOB_RECURSE headers RELATIVE ${PROJECT_SOURCE_DIR}
       ${PROJECT_SOURCE_DIR}/app/*.h ${PROJECT_SOURCE_DIR}/helper/*.h ${PROJECT_SOURCE_DIR}/ov/*.h
       ${PROJECT_SOURCE_DIR}/platform/*.h ${PROJECT_SOURCE_DIR}/privileged/*.h ${PROJECT_SOURCE_DIR}/util/*.h)
  foreach(header IN LISTS headers)
    if(${PROJECT_SOURCE_DIR}/${header} IN_LIST all_owned)
      continue()
    endif()
    get_filename_component(folder ${PROJECT_SOURCE_DIR}/${header} DIRECTORY)
    get_property(owner GLOBAL PROPERTY CORVEX_FOLDER_OWNER_${folder})
    if(owner)
      list(APPEND OWNED_${owner} ${PROJECT_SOURCE_DIR}/${header})
    endif()
  endforeach()
  foreach(target IN LISTS targets)
    _corvex_closure(${target} closure)
    set(allowed "")
    foreach(lib IN LISTS closure)
      list(APPEND allowed ${OWNED_${lib}})
    endforeach()
    list(REMOVE_DUPLICATES allowed)
    list(TRANSFORM allowed REPLACE "^${PROJECT_SOURCE_DIR}/" "")
    get_target_property(dir ${target} SOURCE_DIR)
    get_target_property(sources ${target} SOURCES)
    set(files "")
    foreach(source IN LISTS sources)
      if(NOT IS_ABSOLUTE ${source})
        list(APPEND files ${dir}/${source})
      endif()
    endforeach()
    foreach(header IN LISTS OWNED_${target})
      if(EXISTS ${header})
        list(APPEND files ${header})
      endif()
    endforeach()
    list(REMOVE_DUPLICATES files)
    set(list_file ${CMAKE_BINARY_DIR}/layers/${target}.cmake)
    file(WRITE ${list_file} "set(TARGET ${target})\nset(ALLOWED \"${allowed}\")\nset(FILES \"${files}\")\n")
    set(stamp ${CMAKE_BINARY_DIR}/layers/${target}.stamp)
    add_custom_command(OUTPUT ${stamp}
      COMMAND ${CMAKE_COMMAND} -DLIST=${list_file} -DROOT=${PROJECT_SOURCE_DIR} -DSTAMP=${stamp}
              -P ${PROJECT_SOURCE_DIR}/cmake/check_layers.cmake
      DEPENDS ${files} ${list_file} ${PROJECT_SOURCE_DIR}/cmake/check_layers.cmake
      COMMENT "Checking the includes of ${target}" VERBATIM)
    add_custom_target(${target}_layers DEPENDS ${stamp})
    add_dependencies(${target} ${target}_layers)
  endforeach()
endfunction()
