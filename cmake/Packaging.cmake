# The Debian packages: `cpack -G DEB` in a release build tree gives one a component, tarvel-modeler (the modeler and
# its desktop files) and tarvel-render (the command-line tool and its video module), so that the modeler alone does
# not bring in FFmpeg.
set(CPACK_PACKAGE_NAME tarvel-modeler)
set(CPACK_PACKAGE_VENDOR "The Tarvel Modeler developers")
set(CPACK_PACKAGE_CONTACT "The Tarvel Modeler developers <developers@tarvel.org>")
# CPack's DEB generator puts the one summary before each component's description unless it is CPack's own default,
# which it then leaves out: each description below starts with its package's synopsis instead.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL modeler render)
set(CPACK_DEBIAN_MODELER_PACKAGE_NAME tarvel-modeler)
set(CPACK_DEBIAN_RENDER_PACKAGE_NAME tarvel-render)
# The first line is the synopsis; lines of the long description stay under 80 columns, as Debian's tools show them
# unwrapped.
set(CPACK_DEBIAN_MODELER_DESCRIPTION "interactive modeler of a parametric cartoon unicycle
Tarvel Modeler shows a cartoon unicycle in one window and a slider for each
of its fourteen parameters in another. The camera orbits, pans and dollies
with the mouse. The view can be saved as a scene file for a ray tracer or as
a PNG or JPEG image, and the camera and sliders as a position file to open
again later.")
set(CPACK_DEBIAN_RENDER_DESCRIPTION "command-line renderer of the Tarvel Modeler unicycle
tarvel-render draws Tarvel Modeler's cartoon unicycle with the modeler's own
draw code, offscreen, with no display needed. From a position file, a picture
either program saved, or options that set the camera and the fourteen
parameters, it writes PNG and JPEG pictures, scene files for a ray tracer,
position files, and glTF, OBJ and STL meshes. Between key poses it renders
numbered sequences, several frames at a time, or one MP4, WebM or GIF video.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
