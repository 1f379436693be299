# Installs the manual page and the guides with the paths of this installation in them: run
# by `cmake --install` (and so by cpack and the macOS staging), when the prefix is known, so
# that the Debian package's pages name /usr and the Mac's /usr/local. In each page,
# @VEXLOR_DATADIR@ and @VEXLOR_DOCDIR@ become the installed data and documentation
# directories, and a block between a line holding "{linux" and one holding "linux}" is kept
# only in a Linux build (likewise "{darwin" ... "darwin}").
#
# Set by the caller: VEXLOR_DOC_SOURCE_DIR, VEXLOR_DOC_STAGE (a scratch folder),
# VEXLOR_DOC_SYSTEM (linux or darwin), VEXLOR_DOC_GZIP, VEXLOR_DOC_DATADIR,
# VEXLOR_DOC_DOCDIR, VEXLOR_DOC_MANDIR (GNUInstallDirs' values). Also usable on its own:
# cmake -DVEXLOR_DOC_...=... -DCMAKE_INSTALL_PREFIX=... -P doc/InstallDocs.cmake

# A prefix given as a relative path (cmake --install build --prefix here) is named in full.
get_filename_component(vexlor_prefix "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)

function(vexlor_installed_dir out relative)
  if(IS_ABSOLUTE "${relative}")
    set(${out} "${relative}" PARENT_SCOPE)
  else()
    set(${out} "${vexlor_prefix}/${relative}" PARENT_SCOPE)
  endif()
endfunction()

# Removes every block of the system named from text.
function(vexlor_drop_blocks text_var system)
  set(text "${${text_var}}")
  string(FIND "${text}" "{${system}" begin)
  while(NOT begin EQUAL -1)
    string(SUBSTRING "${text}" 0 ${begin} before)
    string(FIND "${before}" "\n" line_start REVERSE)
    math(EXPR line_start "${line_start} + 1")
    string(SUBSTRING "${text}" ${begin} -1 rest)
    string(FIND "${rest}" "${system}}" end)
    if(end EQUAL -1)
      message(FATAL_ERROR "a {${system} block without its end")
    endif()
    math(EXPR end "${begin} + ${end}")
    string(SUBSTRING "${text}" ${end} -1 rest)
    string(FIND "${rest}" "\n" line_end)
    math(EXPR line_end "${end} + ${line_end} + 1")
    string(SUBSTRING "${text}" 0 ${line_start} head)
    string(SUBSTRING "${text}" ${line_end} -1 tail)
    set(text "${head}${tail}")
    string(FIND "${text}" "{${system}" begin)
  endwhile()
  set(${text_var} "${text}" PARENT_SCOPE)
endfunction()

vexlor_installed_dir(datadir "${VEXLOR_DOC_DATADIR}")
vexlor_installed_dir(docdir "${VEXLOR_DOC_DOCDIR}")
vexlor_installed_dir(mandir "${VEXLOR_DOC_MANDIR}")
if(VEXLOR_DOC_SYSTEM STREQUAL "darwin")
  set(other_system linux)
else()
  set(other_system darwin)
endif()

# Writes the page source (a file of VEXLOR_DOC_SOURCE_DIR) as installed to destination,
# compressed when compress is true.
function(vexlor_install_page source destination compress)
  file(READ "${VEXLOR_DOC_SOURCE_DIR}/${source}" text)
  string(REPLACE "@VEXLOR_DATADIR@" "${datadir}" text "${text}")
  string(REPLACE "@VEXLOR_DOCDIR@" "${docdir}" text "${text}")
  vexlor_drop_blocks(text ${other_system})
  file(MAKE_DIRECTORY "${VEXLOR_DOC_STAGE}")
  set(staged "${VEXLOR_DOC_STAGE}/${source}")
  file(WRITE "${staged}" "${text}")
  if(compress)
    execute_process(COMMAND "${VEXLOR_DOC_GZIP}" -9 -n -f "${staged}" RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "gzip failed on ${staged}")
    endif()
    set(staged "${staged}.gz")
  endif()
  file(INSTALL "${staged}" DESTINATION "${destination}"
       PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endfunction()

vexlor_install_page(vexlor-healthcheck.1 "${mandir}/man1" TRUE)
vexlor_install_page(network-troubleshooting.md "${docdir}" FALSE)
vexlor_install_page(remediation.md "${docdir}" FALSE)
