# Writes the desktop entry at install time, when the final place of the
# program is known (cmake --install --prefix ... may change it).
# In: TARVELO_DESKTOP_IN, TARVELO_DESKTOP_OUT, TARVELO_BINDIR (relative to the
# prefix, or absolute), CMAKE_INSTALL_PREFIX.

if(IS_ABSOLUTE "${TARVELO_BINDIR}")
    set(_program "${TARVELO_BINDIR}/tarvelo")
else()
    set(_program "${CMAKE_INSTALL_PREFIX}/${TARVELO_BINDIR}/tarvelo")
endif()

# Exec: one quoted argument, so blanks and shell characters in the path stay
# part of it. Inside the quotes \ " ` $ take a backslash, % is doubled (it
# starts a field code), then the string's own escaping doubles backslashes.
set(_quoted "${_program}")
string(REPLACE "\\" "\\\\" _quoted "${_quoted}")
string(REPLACE "\"" "\\\"" _quoted "${_quoted}")
string(REPLACE "`" "\\`" _quoted "${_quoted}")
string(REPLACE "$" "\\$" _quoted "${_quoted}")
string(REPLACE "%" "%%" _quoted "${_quoted}")
string(REPLACE "\\" "\\\\" TARVELO_DESKTOP_EXEC "\"${_quoted}\"")
string(REPLACE "\\" "\\\\" TARVELO_DESKTOP_TRYEXEC "${_program}")

configure_file("${TARVELO_DESKTOP_IN}" "${TARVELO_DESKTOP_OUT}" @ONLY)
