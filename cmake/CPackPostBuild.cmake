# Run by cpack once the packages are made (CPACK_POST_BUILD_SCRIPTS): takes out of them
# what depends on the folder, the machine or the user that packed them.
execute_process(COMMAND "${CPACK_QUENLOW_PYTHON}" "${CPACK_QUENLOW_MODULE_DIR}/reproducible_package.py"
                        --epoch "${CPACK_QUENLOW_SOURCE_DATE_EPOCH}" ${CPACK_PACKAGE_FILES}
                RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "Could not make ${CPACK_PACKAGE_FILES} reproducible")
endif()
