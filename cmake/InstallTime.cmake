# Install steps that depend on the prefix, which is known only when the install runs
# (`cmake --install --prefix`, or CPack's /usr): included by the install scripts, not by the build.

cmake_policy(VERSION 3.16)
# The install's folders that do not exist yet, so that uninstall can later remove the ones this
# install created, and no folder that was there before it. FOLDERS are relative to the prefix;
# their parents, up to the prefix itself, are noted too.
function(tarvel_note_absent_folders)
  string(REGEX REPLACE "(.)/+$" "\\1" prefix "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
  string(LENGTH "${prefix}" prefix_length)
  set(candidates "${prefix}")
  foreach(folder IN LISTS ARGN)
    if(IS_ABSOLUTE "${folder}")
      list(APPEND candidates "$ENV{DESTDIR}${folder}")
      continue()
    endif()
    set(path "${prefix}/${folder}")
    string(LENGTH "${path}" length)
    while(length GREATER prefix_length)
      list(APPEND candidates "${path}")
      get_filename_component(path "${path}" DIRECTORY)
      string(LENGTH "${path}" length)
    endwhile()
  endforeach()
  list(REMOVE_DUPLICATES candidates)
  set(absent "")
  foreach(path IN LISTS candidates)
    if(NOT IS_DIRECTORY "${path}")
      list(APPEND absent "${path}")
    endif()
  endforeach()
  set(TARVEL_INSTALL_CANDIDATE_FOLDERS "${candidates}" PARENT_SCOPE)
  set(TARVEL_INSTALL_ABSENT_FOLDERS "${absent}" PARENT_SCOPE)
endfunction()

# Writes RECORD: the folders this install created, with DESTDIR, one a line. A folder that the
# previous install from this build created is still listed when this install uses it again, so a
# second install over the first does not make its folders look foreign.
function(tarvel_record_created_folders record)
  set(created "")
  foreach(path IN LISTS TARVEL_INSTALL_ABSENT_FOLDERS)
    if(IS_DIRECTORY "${path}")
      list(APPEND created "${path}")
    endif()
  endforeach()
  if(EXISTS "${record}")
    file(STRINGS "${record}" previous)
    foreach(path IN LISTS previous)
      if(IS_DIRECTORY "${path}" AND "${path}" IN_LIST TARVEL_INSTALL_CANDIDATE_FOLDERS)
        list(APPEND created "${path}")
      endif()
    endforeach()
  endif()
  list(REMOVE_DUPLICATES created)
  list(SORT created)
  string(REPLACE ";" "\n" lines "${created}")
  file(WRITE "${record}" "${lines}")
endfunction()

# The program's full path as a desktop entry's Exec takes it: quoted where it holds a character
# that the entry's command line reserves, then escaped as an entry's string value.
function(tarvel_desktop_exec program out)
  set(exec "${program}")
  string(REGEX MATCH "[ \t\n\"'\\\\><~|&;$*?#()`]" reserved "${program}")
  if(reserved)
    string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" exec "${program}")
    set(exec "\"${exec}\"")
  endif()
  string(REPLACE "\\" "\\\\" exec "${exec}")
  string(REPLACE "%" "%%" exec "${exec}")
  set(${out} "${exec}" PARENT_SCOPE)
endfunction()

# Installs the desktop entry SOURCE into DATADIR/applications with Exec and TryExec naming the
# program installed in BINDIR: a menu then starts it even where BINDIR is not on the desktop
# session's search path, as ~/.local/bin often is not.
function(tarvel_install_desktop_entry source bindir datadir staging)
  foreach(dir bindir datadir)
    if(NOT IS_ABSOLUTE "${${dir}}")
      set(${dir} "${CMAKE_INSTALL_PREFIX}/${${dir}}")
    endif()
  endforeach()
  string(REGEX REPLACE "//+" "/" program "${bindir}/tarvel-modeler")
  tarvel_desktop_exec("${program}" exec)
  string(REPLACE "\\" "\\\\" try_exec "${program}")
  file(READ "${source}" entry)
  set(plain_exec "\nExec=tarvel-modeler\n")
  string(FIND "${entry}" "${plain_exec}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${source} has no line 'Exec=tarvel-modeler' to give the installed path")
  endif()
  string(REPLACE "${plain_exec}" "\nExec=${exec}\nTryExec=${try_exec}\n" entry "${entry}")
  # One staged copy per destination, so that installs from one build tree to two prefixes do not meet.
  string(MD5 key "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
  get_filename_component(name "${source}" NAME)
  set(staged "${staging}/${key}/${name}")
  file(WRITE "${staged}" "${entry}")
  file(INSTALL "${staged}" DESTINATION "${datadir}/applications"
    PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  # file(INSTALL) lists what it installs in the caller's scope; the manifest is written from the top.
  set(CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_MANIFEST_FILES}" PARENT_SCOPE)
endfunction()

# Installs the licence into DOCDIR: for a /usr install, the Debian package's own, as Debian's
# copyright file and changelog (DEBIAN_FILES); for any other prefix, PLAIN_FILES (the licence as
# it is), since Debian's formats belong to the system's package folders alone.
function(tarvel_install_documents docdir)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "DEBIAN_FILES;PLAIN_FILES")
  if(NOT IS_ABSOLUTE "${docdir}")
    set(docdir "${CMAKE_INSTALL_PREFIX}/${docdir}")
  endif()
  if(CMAKE_INSTALL_PREFIX MATCHES "^/usr/*$")
    set(files ${arg_DEBIAN_FILES})
  else()
    set(files ${arg_PLAIN_FILES})
  endif()
  if(NOT files)
    return()
  endif()
  file(INSTALL ${files} DESTINATION "${docdir}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  set(CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_MANIFEST_FILES}" PARENT_SCOPE)
endfunction()
