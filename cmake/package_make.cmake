# Stages and zips the package (run by the `package` target):
#   NAME  kor-<version>-win32, DEST the build folder, SRC the sources,
#   FILES the programs.
set(stage ${DEST}/package/${NAME})
file(REMOVE_RECURSE ${DEST}/package)
file(MAKE_DIRECTORY ${stage}/examples ${stage}/doc)
file(COPY ${FILES} DESTINATION ${stage})
file(GLOB examples ${SRC}/examples/*.kor)
file(COPY ${examples} DESTINATION ${stage}/examples)
file(COPY ${SRC}/docs/reference/html/ DESTINATION ${stage}/doc)
file(WRITE ${stage}/README.txt
  "KOR ${NAME}\r\n\r\n"
  "kor.exe runs a KOR script:  kor.exe [--batch] SCRIPT [PARAM ...]\r\n"
  "kor.exe --help tells more; kor.exe --version shows the version.\r\n"
  "korengine.dll is the interpreter, korfind.dll the folder-search extender\r\n"
  "(AddExtender(\"korfind.dll\")). All three stay in one folder.\r\n\r\n"
  "doc\\index.html   the function reference\r\n"
  "examples\\        scripts to start from\r\n")
file(REMOVE ${DEST}/${NAME}.zip)
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${DEST}/${NAME}.zip --format=zip ${NAME}
  WORKING_DIRECTORY ${DEST}/package RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "could not make ${DEST}/${NAME}.zip")
endif()
message(STATUS "${DEST}/${NAME}.zip")
