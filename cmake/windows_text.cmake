# Writes qormml_text_out from qormml_text_in as text for Windows, where
# Notepad and every other editor expect it: CR LF line ends. A line that
# shows a picture (![...](...)) is left out, since the zip holds none.
# Included by the install code of cmake/packaging.cmake.
file(READ "${qormml_text_in}" text)
string(REGEX REPLACE "\n!\\[[^\n]*" "" text "${text}")
string(REGEX REPLACE "\n\n\n+" "\n\n" text "${text}")
# A link to a file the zip does not hold (the page's and the developers'
# documents, the manual page's source) becomes its words; links within the
# text and to the page on file safety stay.
string(REPLACE "](docs/file-safety.md" "](#qormml-kept:" text "${text}")
string(REGEX REPLACE "\\[([^]\n]*)\\]\\([^)#\n][^)\n]*\\)" "\\1" text "${text}")
string(REPLACE "](#qormml-kept:" "](docs/file-safety.md" text "${text}")
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${qormml_text_out}" "${text}")
