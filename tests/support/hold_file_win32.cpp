// Holds a file as an editor may keep its document open: for reading,
// sharing reading and writing with others but not its removal or renaming.
// Built for Windows alone, beside qormml.exe, for the tests run under wine.
//   hold_file FILE MILLISECONDS
// Says "held" on its output once the file is open, lets it go after that
// time and ends with 0; ends with 1, and says the system's error, where
// the file cannot be opened so.

#include <cstdio>
#include <cwchar>
#include <windows.h>

int wmain(int argc, wchar_t** argv)
{
    if (argc != 3) {
        std::fputs("usage: hold_file FILE MILLISECONDS\n", stderr);
        return 2;
    }
    HANDLE file =
        CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "cannot open: error %lu\n", GetLastError());
        return 1;
    }
    std::fputs("held\n", stdout);
    std::fflush(stdout);
    Sleep(static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10)));
    CloseHandle(file);
    return 0;
}
