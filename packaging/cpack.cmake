# The Debian packages, one per install component: `zel` from the component
# zel, `zel-dev-server` from dev-server when the project has it. Included at
# the end of the top-level directory (see packaging/CMakeLists.txt).
#   cmake --preset package && cmake --build --preset package && cpack --preset package

set(ZEL_PACKAGE_MAINTAINER "Zel maintainers <maintainers@zel.example>" CACHE STRING
    "The Maintainer field of the Debian packages")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Zel")
set(CPACK_PACKAGE_CONTACT "${ZEL_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

get_cmake_property(CPACK_COMPONENTS_ALL COMPONENTS)
list(REMOVE_ITEM CPACK_COMPONENTS_ALL Unspecified)
set(CPACK_DEB_COMPONENT_INSTALL ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ZEL_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${ZEL_API_BASE}/docs/cli")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

set(CPACK_DEBIAN_ZEL_PACKAGE_NAME zel)
set(CPACK_DEBIAN_ZEL_DESCRIPTION
    "command-line client for a hosted Chinese text-to-speech service
zel turns Chinese text into speech from the terminal: `zel tts` sends a text
and prints the URL of the MP3 or downloads it, `zel voices` lists the voices,
`zel balance` shows what is left on the account, and `zel login` and
`zel logout` sign in through the browser and out again.
.
The package brings the manual page and completion for bash, zsh and fish.")

set(CPACK_DEBIAN_DEV-SERVER_PACKAGE_NAME zel-dev-server)
set(CPACK_DEBIAN_DEV-SERVER_DESCRIPTION
    "local text-to-speech service for trying and developing zel
zel-dev-server speaks the service's interface on the local machine, so that
zel can be pointed at it with --api. It is for development on your own
machine, not for the internet.")

include(CPack)
