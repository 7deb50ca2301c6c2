# The suite's own sources and its picture, for every runner, the cross-built one too.
#   quenlow_conformance_sources(<out-var>)
function(quenlow_conformance_sources out_var)
  set(_dir "${PROJECT_SOURCE_DIR}/tests/conformance")
  quenlow_embed_file(_picture INPUT "${PROJECT_SOURCE_DIR}/resources/background.jpg"
                     SYMBOL Picture NAMESPACE quenlow::conformance)
  set(${out_var} "${_dir}/check.cpp" "${_dir}/recording_sink.cpp" "${_dir}/suite.cpp" "${_picture}" PARENT_SCOPE)
endfunction()
