# SPDX-License-Identifier: MIT
# Installs BUILD_DIR into a staging prefix and moves it to WORK_DIR/prefix:
# nothing may depend on the prefix the package was installed to.
file(REMOVE_RECURSE "${WORK_DIR}/stage" "${WORK_DIR}/prefix")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${WORK_DIR}/stage"
                OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
file(RENAME "${WORK_DIR}/stage" "${WORK_DIR}/prefix")
if(NOT EXISTS "${WORK_DIR}/prefix/share/doc/velmora/LICENSE")
  message(FATAL_ERROR "the prefix install holds no share/doc/velmora/LICENSE")
endif()
