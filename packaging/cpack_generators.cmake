# Read by cpack for each generator (CPACK_PROJECT_CONFIG_FILE).
if(CPACK_GENERATOR STREQUAL "TGZ")
  # The archive holds one folder, "Lumitravex", whatever version it is: a newer copy moved into the
  # Applications folder replaces the older one of the same name.
  set(CPACK_PACKAGING_INSTALL_PREFIX "/Lumitravex")
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
elseif(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
endif()
