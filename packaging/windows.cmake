# The Windows download: a ZIP of zel.exe, README.md and zel-completion.ps1,
# the PowerShell completion script. Included by packaging/CMakeLists.txt in
# the Windows build.
#   cmake --preset windows && cmake --build --preset windows && cpack --preset windows
# The build runs no Windows program, so the script's placeholders are filled
# here as `zel completion powershell` fills them; scripts/test_windows.sh
# checks that zel.exe writes the same script.

set(script_source ${PROJECT_SOURCE_DIR}/src/cli/completion/completion.ps1)
set(script ${CMAKE_CURRENT_BINARY_DIR}/zel-completion.ps1)
file(READ ${script_source} text)
string(REPLACE "@PROG@" "zel" text "${text}")
string(REPLACE "@FUNC@" "zel" text "${text}")
string(REPLACE "@REQUEST@" "__complete" text "${text}")
file(WRITE ${script} "${text}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${script_source})

install(TARGETS zel RUNTIME DESTINATION . COMPONENT zel)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${script} DESTINATION . COMPONENT zel)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME zel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Zel")
set(CPACK_PACKAGE_FILE_NAME zel-${PROJECT_VERSION}-windows-x86_64)
set(CPACK_STRIP_FILES ON)
include(CPack)
