// Posts one request to the running agent the way other programs of the
// service do: the registered window message, broadcast to every top-level
// window, with the request code and its value.
// Usage: ap_message.exe <code> [value]   (1002 asks the agent to quit)
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: ap_message <code> [value]\n");
    return 2;
  }
  UINT message = RegisterWindowMessageW(L"AccessPointInternalProtocol");
  if (message == 0) {
    fprintf(stderr, "RegisterWindowMessage: error %lu\n", GetLastError());
    return 1;
  }
  WPARAM code = (WPARAM)strtoul(argv[1], NULL, 10);
  LPARAM value = argc > 2 ? (LPARAM)strtoul(argv[2], NULL, 10) : 0;
  if (!PostMessageW(HWND_BROADCAST, message, code, value)) {
    fprintf(stderr, "PostMessage: error %lu\n", GetLastError());
    return 1;
  }
  return 0;
}
