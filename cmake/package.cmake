# The Windows package: `cmake --build build --target package` makes
# kor-<version>-win32.zip with the programs, the HTML reference and the
# examples. The version is the file version of kor.exe's version resource.
file(STRINGS ${CMAKE_SOURCE_DIR}/host/kor.rc kor_fileversion REGEX "^FILEVERSION")
string(REGEX MATCHALL "[0-9]+" kor_version_parts "${kor_fileversion}")
list(JOIN kor_version_parts "." KOR_VERSION)
set(KOR_PACKAGE_NAME kor-${KOR_VERSION}-win32)
add_custom_target(package
  COMMAND ${CMAKE_COMMAND} -DNAME=${KOR_PACKAGE_NAME} -DDEST=${CMAKE_BINARY_DIR}
    -DSRC=${CMAKE_SOURCE_DIR} "-DFILES=$<TARGET_FILE:kor>;$<TARGET_FILE:korengine>;$<TARGET_FILE:korfind>"
    -P ${CMAKE_SOURCE_DIR}/cmake/package_make.cmake
  DEPENDS kor korengine korfind
  COMMENT "Packing ${KOR_PACKAGE_NAME}.zip"
  VERBATIM)
