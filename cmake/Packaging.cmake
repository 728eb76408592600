# The Debian package: `cpack -G DEB` in a release build tree.
set(CPACK_PACKAGE_NAME tarvel-modeler)
set(CPACK_PACKAGE_VENDOR "The Tarvel Modeler developers")
set(CPACK_PACKAGE_CONTACT "The Tarvel Modeler developers <developers@tarvel.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "interactive modeler of a parametric cartoon unicycle")
# Lines of the long description stay under 80 columns, as Debian's tools show them unwrapped.
set(CPACK_PACKAGE_DESCRIPTION
  "Tarvel Modeler shows a cartoon unicycle in one window and a slider for each
of its fourteen parameters in another. The camera orbits, pans and dollies
with the mouse. The view can be saved as a scene file for a ray tracer or as
a PNG or JPEG image, and the camera and sliders as a position file to open
again later.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
