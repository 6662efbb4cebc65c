# Component registries of the demo: INI files with a [CLSID] section that map a class id
# in braces to the path of the library that serves it.

# Lists a component library for the build's registry next to OrvikDemo, and for the
# installed one. clsid is written with or without braces.
#   demo_register_component(<target> <clsid>)
function(demo_register_component target clsid)
	string(REGEX REPLACE "^{(.*)}$" "\\1" bare "${clsid}")
	string(TOUPPER "${bare}" bare)
	set_property(GLOBAL APPEND PROPERTY DEMO_COMPONENTS "${bare}|${target}")
	install(TARGETS ${target} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/orvik)
endfunction()

# Writes a registry file at generate time from "<clsid>|<target>" pairs; INSTALLED ON
# names the libraries where install puts them.
#   demo_write_component_registry(<file> INSTALLED <bool> ENTRIES <pair>...)
function(demo_write_component_registry file)
	cmake_parse_arguments(ARG "" "INSTALLED" "ENTRIES" ${ARGN})
	set(content "; Component registry: class id = component library\n[CLSID]\n")
	foreach(entry IN LISTS ARG_ENTRIES)
		string(REPLACE "|" ";" parts "${entry}")
		list(GET parts 0 clsid)
		list(GET parts 1 target)
		if(ARG_INSTALLED)
			# Relative to the registry in bin/, so the tree may be installed under any prefix.
			set(path "../${CMAKE_INSTALL_LIBDIR}/orvik/$<TARGET_FILE_NAME:${target}>")
		else()
			set(path "$<TARGET_FILE:${target}>")
		endif()
		string(APPEND content "{${clsid}}=${path}\n")
	endforeach()
	file(GENERATE OUTPUT "${file}" CONTENT "${content}")
endfunction()
