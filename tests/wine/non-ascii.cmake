# Shared by the Wine tests of text and paths (include()d by the scripts).

# A fresh folder "<out>/Müller Ø 测试" holding a copy of `library`: letters no one ANSI
# code page holds all of. Sets `folder` (the Linux path), `windows_folder` (the same as
# Windows names it: Wine's Z: drive is the Linux root) and `dll` (the copy, Z:\...).
function(non_ascii_folder out library)
    set(f "${out}/Müller Ø 测试")
    file(REMOVE_RECURSE "${out}")
    file(MAKE_DIRECTORY "${f}")
    file(COPY "${library}" DESTINATION "${f}")
    get_filename_component(name "${library}" NAME)
    string(REPLACE "/" "\\" w "Z:${f}")
    set(folder "${f}" PARENT_SCOPE)
    set(windows_folder "${w}" PARENT_SCOPE)
    set(dll "${w}\\${name}" PARENT_SCOPE)
endfunction()

# The preview's report `text`, as received from `where`, has "±" as the character itself:
# its two UTF-8 bytes, not "Â±" (those bytes once more encoded as if they were ANSI text).
# Blanks may be missing: Wine's console draws some as cursor movements.
function(expect_plus_minus text where)
    if(NOT text MATCHES "transmitted *by *the *diffuser: *[0-9.]+ *± *[0-9.]+")
        message(FATAL_ERROR "no '±' from ${where}:\n${text}")
    endif()
    if(text MATCHES "Â")
        message(FATAL_ERROR "'±' encoded twice from ${where}:\n${text}")
    endif()
endfunction()
