# cmake -DLANG=de -DDESKTOP=<built .desktop> -DMETAINFO=<built metainfo> -P translated_files_check.cmake
# Fails unless the built desktop entry and metainfo carry the language's
# translations of every text a software centre or launcher shows.
foreach(var LANG DESKTOP METAINFO)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

file(READ ${DESKTOP} desktop)
foreach(key Name GenericName Comment Keywords)
  if(NOT desktop MATCHES "\n${key}\\[${LANG}\\]=[^\n]+")
    message(FATAL_ERROR "${DESKTOP}: no ${key}[${LANG}]")
  endif()
endforeach()

file(READ ${METAINFO} metainfo)
foreach(element name summary p)
  if(NOT metainfo MATCHES "<${element} xml:lang=\"${LANG}\">[^<]+</${element}>")
    message(FATAL_ERROR "${METAINFO}: no <${element} xml:lang=\"${LANG}\">")
  endif()
endforeach()
