/*
 * Each conversion calls the Windows API twice, first without a buffer to learn the length, then to
 * fill a string of that size. lastErrorText passes the system's message through narrow and edits
 * the UTF-8 result. It reads the thread's last error, so call it before another API call can
 * replace that code.
 */
#include "tools/common/WindowsText.h"

#if defined(_WIN32)

namespace diffuser::tools {

std::wstring widen(const std::string& utf8) {
    // The API rejects a length of zero, so empty text is answered here.
    if (utf8.empty()) return {};
    // With an explicit length, no terminator is counted in n and embedded nulls are converted too.
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                                      nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
    return wide;
}

std::string narrow(const std::wstring& wide) {
    if (wide.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), n,
                        nullptr, nullptr);
    return utf8;
}

std::string lastErrorText(const std::string& insert) {
    const DWORD code = GetLastError();
    wchar_t* text = nullptr;
    // With ALLOCATE_BUFFER the system stores its own buffer's address in text, hence the cast;
    // LocalFree releases it.
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message = n ? narrow(std::wstring(text, n)) : "Windows error " + std::to_string(code);
    if (text) LocalFree(text);
    // Filled here rather than by FormatMessage, which would read one argument for every
    // insert of the message, however many were given.
    const std::string filling = insert.empty() ? std::string("the file") : insert;
    std::size_t at = 0;
    while ((at = message.find("%1", at)) != std::string::npos) {
        if (at + 2 < message.size() && message[at + 2] >= '0' && message[at + 2] <= '9') {
            at += 2;  // %10 and on: not the first insert
            continue;
        }
        message.replace(at, 2, filling);
        // Resuming after the filling keeps a path such as "a%1b" from being expanded again without
        // end.
        at += filling.size();
    }
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.'))
        message.pop_back();
    return message;
}

}  // namespace diffuser::tools

#endif
