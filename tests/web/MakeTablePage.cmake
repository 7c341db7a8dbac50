# table.html from the page's index.html (cmake -DIN=... -DOUT=... -P): the
# page as it is, but the page's start (page.js, which asks for Web MIDI and
# makes the page's own dialog), its module and the Web MIDI layer's scripts
# give way to the table's script and module.
file(READ ${IN} html)
set(start "<script src=\"page.js\"></script>")
set(module "<script src=\"brenlow-page.js\"></script>")
foreach(tag "${start}" "${module}")
  string(FIND "${html}" "${tag}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${IN} no longer has ${tag}: the table page must follow it")
  endif()
endforeach()
string(REPLACE "${start}" "<script src=\"table.js\"></script>" html "${html}")
string(REPLACE "${module}" "<script src=\"brenlow-web-table.js\"></script>" html "${html}")
foreach(script webmidi.js claims.js)
  string(REGEX REPLACE "<script src=\"${script}\"></script>\n?" "" html "${html}")
endforeach()
file(WRITE ${OUT} "${html}")
