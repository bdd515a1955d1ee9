# Compiles the pages folder and the window icon into the executable as one
# GResource bundle: static data, no start-up work, served bytes equal to the
# files. auth.js is configured first so that it carries the service origin.
find_program(GLIB_COMPILE_RESOURCES glib-compile-resources REQUIRED)

set(VANTREL_PAGES_DIR ${CMAKE_SOURCE_DIR}/src)
set(VANTREL_PAGES_OVERLAY ${CMAKE_BINARY_DIR}/pages-overlay)
set(VANTREL_CONFIGURED_PAGES auth.js)

foreach(page IN LISTS VANTREL_CONFIGURED_PAGES)
  if(EXISTS ${VANTREL_PAGES_DIR}/${page})
    configure_file(${VANTREL_PAGES_DIR}/${page} ${VANTREL_PAGES_OVERLAY}/${page} @ONLY)
  endif()
endforeach()

file(GLOB_RECURSE VANTREL_PAGE_FILES CONFIGURE_DEPENDS RELATIVE ${VANTREL_PAGES_DIR} ${VANTREL_PAGES_DIR}/*)
list(SORT VANTREL_PAGE_FILES)

set(xml "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gresources>\n  <gresource prefix=\"/app\">\n")
foreach(file IN LISTS VANTREL_PAGE_FILES)
  # Text compresses well; pictures and fonts are stored as they are.
  if(file MATCHES "\\.(html|js|css|svg|bak)$")
    string(APPEND xml "    <file compressed=\"true\">${file}</file>\n")
  else()
    string(APPEND xml "    <file>${file}</file>\n")
  endif()
endforeach()
string(APPEND xml "  </gresource>\n  <gresource prefix=\"/icons\">\n    <file alias=\"window.png\">icons/window.png</file>\n  </gresource>\n</gresources>\n")
file(WRITE ${CMAKE_BINARY_DIR}/vantrel-assets.gresource.xml.in "${xml}")
configure_file(${CMAKE_BINARY_DIR}/vantrel-assets.gresource.xml.in ${CMAKE_BINARY_DIR}/vantrel-assets.gresource.xml COPYONLY)

set(VANTREL_ASSET_DEPENDS ${CMAKE_SOURCE_DIR}/native/icons/window.png)
foreach(file IN LISTS VANTREL_PAGE_FILES)
  list(APPEND VANTREL_ASSET_DEPENDS ${VANTREL_PAGES_DIR}/${file})
endforeach()
foreach(page IN LISTS VANTREL_CONFIGURED_PAGES)
  list(APPEND VANTREL_ASSET_DEPENDS ${VANTREL_PAGES_OVERLAY}/${page})
endforeach()

set(VANTREL_ASSET_SOURCES ${CMAKE_BINARY_DIR}/vantrel-assets.c)
add_custom_command(
  OUTPUT ${VANTREL_ASSET_SOURCES}
  COMMAND ${GLIB_COMPILE_RESOURCES} --generate-source --c-name vantrel_assets
          --sourcedir ${VANTREL_PAGES_OVERLAY} --sourcedir ${VANTREL_PAGES_DIR}
          --sourcedir ${CMAKE_SOURCE_DIR}/native
          --target ${VANTREL_ASSET_SOURCES} ${CMAKE_BINARY_DIR}/vantrel-assets.gresource.xml
  DEPENDS ${CMAKE_BINARY_DIR}/vantrel-assets.gresource.xml ${VANTREL_ASSET_DEPENDS}
  COMMENT "Compiling pages and icons into the asset bundle")
