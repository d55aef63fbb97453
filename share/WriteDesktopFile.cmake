# Run at install time: writes the launcher naming the program where this install puts it.
# In: CMAKE_INSTALL_PREFIX (as given to `cmake --install --prefix`), TRV_BINDIR, TRV_DATADIR,
# TRV_TEMPLATE, TRV_WORK (a folder of the build tree).
if(IS_ABSOLUTE "${TRV_BINDIR}")
  set(program "${TRV_BINDIR}/trvRecorder")
else()
  set(program "${CMAKE_INSTALL_PREFIX}/${TRV_BINDIR}/trvRecorder")
endif()
# Exec holds one quoted argument; inside the quotes \ " ` $ take a backslash, and the value as
# a whole is a desktop-file string, whose own escape doubles every backslash. % is doubled.
set(arg "${program}")
string(REPLACE "\\" "\\\\\\\\" arg "${arg}")
string(REPLACE "\"" "\\\\\"" arg "${arg}")
string(REPLACE "`" "\\\\`" arg "${arg}")
string(REPLACE "$" "\\\\$" arg "${arg}")
string(REPLACE "%" "%%" arg "${arg}")
set(TRV_DESKTOP_EXEC_ARG "\"${arg}\"")
string(REPLACE "\\" "\\\\" TRV_DESKTOP_TRYEXEC "${program}")
# One work file per destination, so that installs to different prefixes can run at once.
string(MD5 tag "$ENV{DESTDIR}|${CMAKE_INSTALL_PREFIX}")
set(work "${TRV_WORK}/${tag}/trvRecorder.desktop")
configure_file("${TRV_TEMPLATE}" "${work}" @ONLY)
if(IS_ABSOLUTE "${TRV_DATADIR}")
  set(applications "${TRV_DATADIR}/applications")
else()
  set(applications "${CMAKE_INSTALL_PREFIX}/${TRV_DATADIR}/applications")
endif()
file(INSTALL DESTINATION "${applications}" TYPE FILE FILES "${work}")
