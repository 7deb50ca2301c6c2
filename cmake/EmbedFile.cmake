# Turns a binary file into a C++ source that defines it as a byte array, so that
# nothing has to be read from disk at run time.
#
#   quenlow_embed_file(<out-var> INPUT <file> SYMBOL <name> [NAMESPACE <ns>])
#
# The generated source defines
#   extern const std::uint8_t <name>[];  extern const std::size_t <name>Size;
# inside <ns> (default: quenlow::resources). Add the source held in <out-var> to a target.

set(_quenlow_embed_script "${CMAKE_CURRENT_LIST_DIR}/EmbedFileScript.cmake")

function(quenlow_embed_file out_var)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "INPUT;SYMBOL;NAMESPACE" "")
  if(NOT arg_NAMESPACE)
    set(arg_NAMESPACE "quenlow::resources")
  endif()
  get_filename_component(input "${arg_INPUT}" ABSOLUTE)
  set(output "${CMAKE_CURRENT_BINARY_DIR}/embedded/${arg_SYMBOL}.cpp")
  add_custom_command(
    OUTPUT "${output}"
    COMMAND "${CMAKE_COMMAND}" -DINPUT=${input} -DOUTPUT=${output}
            -DSYMBOL=${arg_SYMBOL} -DNAMESPACE=${arg_NAMESPACE}
            -P "${_quenlow_embed_script}"
    DEPENDS "${input}" "${_quenlow_embed_script}"
    COMMENT "Embedding ${arg_INPUT}"
    VERBATIM)
  set(${out_var} "${output}" PARENT_SCOPE)
endfunction()
