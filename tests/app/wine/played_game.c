// A game for the Windows agent's run under wine: writes the path it was
// started as and its working folder, as UTF-8 lines, to "played.txt" beside
// itself, then stays a moment so the agent reports it running. The names of
// its folders may lie outside the ANSI code page, so everything is wide.
#include <windows.h>

static void WriteUtf8Line(HANDLE out, const wchar_t* text) {
  char buf[4 * MAX_PATH * 4];
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, buf, (int)sizeof buf - 1, NULL, NULL);
  if (n <= 0) return;
  buf[n - 1] = '\n';  // in place of the terminator
  DWORD written = 0;
  WriteFile(out, buf, (DWORD)n, &written, NULL);
}

int wmain(void) {
  wchar_t exe[4 * MAX_PATH], cwd[4 * MAX_PATH], played[4 * MAX_PATH + 16];
  DWORD n = GetModuleFileNameW(NULL, exe, 4 * MAX_PATH);
  if (n == 0 || n >= 4 * MAX_PATH) return 1;
  if (!GetCurrentDirectoryW(4 * MAX_PATH, cwd)) return 1;
  lstrcpyW(played, exe);
  wchar_t* slash = played;
  for (wchar_t* p = played; *p; ++p) {
    if (*p == L'\\' || *p == L'/') slash = p + 1;
  }
  lstrcpyW(slash, L"played.txt");
  HANDLE out = CreateFileW(played, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (out == INVALID_HANDLE_VALUE) return 1;
  WriteUtf8Line(out, exe);
  WriteUtf8Line(out, cwd);
  CloseHandle(out);
  Sleep(2000);
  return 0;
}
