# Installation of every road beside the application, and the Debian package (cpack -G DEB from the build).
#   bin/                         crestel, crestel-extension-host, CrestelBridge, CrestelMessenger
#   lib/crestel/                 CrestelFilter.so and crestel-filter-host (the host finds the plug-in beside it)
#   lib/gimp/2.0/plug-ins/       the GIMP filter, in GIMP's own plug-in folder
#   share/applications, share/icons/hicolor, share/mime/packages, share/crestel/resources
include(GNUInstallDirs)
if(NOT CRESTEL_LIBS_ONLY AND NOT CRESTEL_SANITIZE)
  install(TARGETS CrestelBridge CrestelMessenger RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(TARGETS CrestelFilter LIBRARY DESTINATION lib/crestel)
  install(TARGETS crestel-filter-host RUNTIME DESTINATION lib/crestel)
  if(TARGET crestel-gimp)
    install(TARGETS crestel-gimp RUNTIME DESTINATION lib/gimp/2.0/plug-ins/crestel-gimp)
  endif()
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/resources/icons/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
  install(FILES ${CMAKE_SOURCE_DIR}/resources/mime/com.orvane.crestelPro.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages)
endif()

# The package: its dependencies are the Debian packages of the libraries the programs link (dpkg-shlibdeps).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME crestel-dw)
set(CPACK_PACKAGE_VENDOR "Orvane Software")
set(CPACK_PACKAGE_VERSION 1.0.2)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Photo enhancer: clearer, more detailed and more contrasty photographs")
set(CPACK_PACKAGE_CONTACT "Orvane Software <support@orvane.com>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Staged under DESTDIR with the final prefix, so that the desktop entry names /usr/bin/crestel.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The windows load the image library late (app/CMakeLists.txt), so it is not among their linked libraries: its
# package is named here.
if(TARGET OpenImageIO::OpenImageIO)
  get_target_property(_oiio_library OpenImageIO::OpenImageIO LOCATION)
  get_filename_component(_oiio_library "${_oiio_library}" REALPATH)
  execute_process(COMMAND dpkg-query -S "${_oiio_library}" OUTPUT_VARIABLE _oiio_owner ERROR_QUIET
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(REGEX MATCH "^[^:,]+" _oiio_package "${_oiio_owner}")
  if(_oiio_package)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "${_oiio_package}")
  endif()
endif()
# The GIMP filter is one road among several: GIMP is suggested, not required.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS gimp)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "shared-mime-info, desktop-file-utils, hicolor-icon-theme")
# The desktop, icon and type caches are brought up to date by the triggers of those packages.
set(CPACK_STRIP_FILES ON)
include(CPack)
