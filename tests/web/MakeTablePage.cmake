# The table's page from the page's folder (cmake -DPAGE=dir -DOUT=dir -P): the
# page's index.html as it is, as table.html, but the page's start (page.js,
# which asks for Web MIDI and makes the page's own dialog) and its module give
# way to the table's script and module, and the claims across tabs are left
# out (the table's rows claim nothing); every other file index.html names,
# the Web MIDI layer's webmidi.js too, is copied beside it.
file(READ ${PAGE}/index.html html)
set(start "<script src=\"page.js\"></script>")
set(module "<script src=\"brenlow-page.js\"></script>")
set(midi "<script src=\"webmidi.js\"></script>")
foreach(tag "${start}" "${module}" "${midi}")
  string(FIND "${html}" "${tag}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${PAGE}/index.html no longer has ${tag}: the table's page must follow it")
  endif()
endforeach()
string(REPLACE "${start}" "<script src=\"table.js\"></script>" html "${html}")
string(REPLACE "${module}" "<script src=\"brenlow-web-table.js\"></script>" html "${html}")
string(REGEX REPLACE "<script src=\"claims.js\"></script>\n?" "" html "${html}")
string(REGEX MATCHALL "(src|href)=\"[^\"]+\"" refs "${html}")
foreach(ref ${refs})
  string(REGEX REPLACE "^(src|href)=\"([^\"]+)\"$" "\\2" name "${ref}")
  if(name MATCHES "^(table\\.js|brenlow-web-table\\.js)$")
    continue()
  endif()
  if(NOT EXISTS ${PAGE}/${name})
    message(FATAL_ERROR "the page names ${name}, which is not in ${PAGE}")
  endif()
  file(COPY_FILE ${PAGE}/${name} ${OUT}/${name} ONLY_IF_DIFFERENT)
endforeach()
file(WRITE ${OUT}/table.html.new "${html}")
file(COPY_FILE ${OUT}/table.html.new ${OUT}/table.html ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}/table.html.new)
