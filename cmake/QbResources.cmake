# qb_add_resources(<target> <script.rc>...): compiles each resource script with
# qbrc and links them all into the target (ResourceTable::program()), e.g.
# one script per language. An error in a script fails the build with its file
# and line. Scripts of one target need distinct names.
function(qb_add_resources target)
  foreach(script IN LISTS ARGN)
    get_filename_component(script_path ${script} ABSOLUTE)
    get_filename_component(name ${script} NAME_WE)
    set(output ${CMAKE_CURRENT_BINARY_DIR}/${target}_${name}_resources.cpp)
    add_custom_command(
      OUTPUT ${output}
      COMMAND qbrc ${script_path} ${output} ${output}.d
      DEPENDS qbrc ${script_path}
      DEPFILE ${output}.d
      COMMENT "Compiling resources ${script}"
      VERBATIM)
    target_sources(${target} PRIVATE ${output})
  endforeach()
endfunction()
