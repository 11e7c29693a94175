# Renders the user guide from Markdown to one HTML page (Python-Markdown: tables, fenced
# code, heading anchors), with the product's name and version under its title.
#   cmake -DMARKDOWN=markdown_py -DINPUT=guide.md -DOUTPUT=guide.html
#         -DPRODUCT=... -DVERSION=... -P render-guide.cmake
cmake_minimum_required(VERSION 3.20)
if(NOT MARKDOWN)
    message(FATAL_ERROR "the user guide needs Python-Markdown's markdown_py "
                        "(Debian: python3-markdown; `make dist` installs it)")
endif()
execute_process(COMMAND ${MARKDOWN} -x tables -x fenced_code -x toc -e utf-8 -o html "${INPUT}"
                OUTPUT_VARIABLE body ERROR_VARIABLE errors RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "rendering ${INPUT} failed: ${errors}")
endif()
string(FIND "${body}" "</h1>" title_end)
if(title_end EQUAL -1)
    message(FATAL_ERROR "${INPUT} has no title")
endif()
string(SUBSTRING "${body}" 0 ${title_end} title)
string(REGEX REPLACE "^.*<h1[^>]*>" "" title "${title}")
string(REPLACE "</h1>" "</h1>\n<p class=\"version\">${PRODUCT} ${VERSION}, for 64-bit Windows</p>"
       body "${body}")

set(page "<!DOCTYPE html>
<html lang=\"en\">
<head>
<meta charset=\"utf-8\">
<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">
<title>${title} (${VERSION})</title>
<style>
body { font-family: Segoe UI, Helvetica, Arial, sans-serif; line-height: 1.45;
       max-width: 52em; margin: 2em auto; padding: 0 1em; color: #1b1b1b; }
h1, h2 { color: #1f3b57; }
h2 { border-bottom: 1px solid #d0d7de; padding-bottom: 0.2em; margin-top: 1.8em; }
p.version { color: #555; margin-top: -0.6em; }
code, pre { font-family: Consolas, Menlo, monospace; font-size: 0.92em; }
pre { background: #f4f6f8; padding: 0.7em 1em; overflow-x: auto; white-space: pre-wrap; overflow-wrap: anywhere; }
code { background: #f4f6f8; padding: 0 0.2em; }
pre code { background: none; padding: 0; }
table { border-collapse: collapse; margin: 1em 0; }
th, td { border: 1px solid #d0d7de; padding: 0.25em 0.6em; }
/* A table of figures keeps each figure on one line (\"0.4945 ± 0.0025\") and, when it is
   wider than the window, scrolls sideways by itself rather than the page. */
table { display: block; max-width: 100%; overflow-x: auto; }
td[style*=\"right\"] { white-space: nowrap; font-variant-numeric: tabular-nums; }
/* A long name or path in running text breaks rather than runs off the page. */
p code, li code, td code { overflow-wrap: anywhere; }
th { background: #f4f6f8; }
img { max-width: 100%; height: auto; }
</style>
</head>
<body>
${body}
</body>
</html>
")
file(WRITE "${OUTPUT}.partial" "${page}")
file(RENAME "${OUTPUT}.partial" "${OUTPUT}")
