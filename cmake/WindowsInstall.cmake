# `cmake --install build/windows --prefix FOLDER` gives a folder a Windows
# user unpacks and runs: the two programs, SDL3.dll beside them, the test
# title's disc images and configuration, and a short README.
install(TARGETS testtitle_boot moltrane_boot RUNTIME DESTINATION .)
install(FILES ${VEXIL_DEPS_PREFIX}/bin/SDL3.dll DESTINATION .)
install(FILES cmake/windows-readme.txt DESTINATION . RENAME README.txt)
# The disc images as the build made them (the CHD only where chdman was
# found), with the configuration that names them.
install(DIRECTORY ${VEXIL_TESTTITLE_DIR}/ DESTINATION testtitle
        FILES_MATCHING PATTERN "testtitle.toml" PATTERN "testtitle.gdi" PATTERN "track0*"
        PATTERN "testtitle.cdi" PATTERN "testtitle.chd" PATTERN "1ST_READ.BIN"
        PATTERN "CMakeFiles" EXCLUDE PATTERN "root" EXCLUDE PATTERN "tools" EXCLUDE
        PATTERN "vexil_build_tools-prefix" EXCLUDE)
