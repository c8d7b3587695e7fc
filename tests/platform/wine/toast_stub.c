/* Stands in for PowerShell in the toast tests (gui_win_test). Appends one
 * line to the file NUBRIX_TOAST_STUB_LOG names: its argument count and
 * whether the script and the document (its last two arguments) exist while
 * it runs. Then acts as NUBRIX_TOAST_STUB says: "exit <code>" ends with that
 * code, "hang" sleeps for a minute (the caller's limit ends it first). */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

static int Exists(const wchar_t* path) { return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }

int wmain(int argc, wchar_t** argv) {
  wchar_t mode[64] = L"";
  wchar_t log[1024] = L"";
  GetEnvironmentVariableW(L"NUBRIX_TOAST_STUB", mode, 64);
  if (GetEnvironmentVariableW(L"NUBRIX_TOAST_STUB_LOG", log, 1024) && argc >= 3) {
    FILE* f = _wfopen(log, L"ab");
    if (f) {
      fprintf(f, "args=%d script=%d document=%d\n", argc, Exists(argv[argc - 2]), Exists(argv[argc - 1]));
      fclose(f);
    }
  }
  if (wcsncmp(mode, L"exit ", 5) == 0) return _wtoi(mode + 5);
  if (wcscmp(mode, L"hang") == 0) Sleep(60000);
  return 0;
}
