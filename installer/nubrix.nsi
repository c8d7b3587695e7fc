; The player's set-up program: installs the agent for the current user only
; (no elevation prompt) into the local application data folder, adds a
; Start-menu shortcut and an uninstaller listed in "Apps & features".
;
; The agent registers the nubrix: link protocol and its start-up entry
; itself on every start; the uninstaller removes those too, since nothing
; else would once the program is gone. The player's settings, device
; identity and installed games stay: a later install picks them up again.
;
; Built by scripts/build-installer.sh:
;   makensis -DVERSION=5.2.3 -DAGENT_EXE=/path/nubrix-agent.exe
;            -DOUTFILE=/path/nubrix-setup-5.2.3.exe [-DTARGET_AMD64] nubrix.nsi
; TARGET_AMD64 makes a 64-bit set-up around a 64-bit agent (the tests run
; that one, since only 64-bit programs run on the test machines).

!ifndef VERSION | AGENT_EXE | OUTFILE
  !error "define VERSION, AGENT_EXE and OUTFILE"
!endif

Unicode true
!ifdef TARGET_AMD64
  Target amd64-unicode
!else
  Target x86-unicode
!endif

!define PRODUCT "Nubrix"
!define AGENT "nubrix-agent"
!define UNINSTALLER "uninstall.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define AUTORUN_NAME "Nubrix AccessPoint"
!define URI_KEY "Software\Classes\nubrix"
; What the agent's single-instance coordination is built on.
!define INSTANCE_MUTEX "6F9619FF-8B86-D011-B42D-00CF4FC964FF"
!define INSTANCE_MESSAGE "AccessPointInternalProtocol"
!define QUIT_CODE 1002

Name "${PRODUCT}"
OutFile "${OUTFILE}"
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\${PRODUCT}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
SetCompressor /SOLID lzma
ShowInstDetails nevershow
ShowUninstDetails nevershow

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} setup"
VIAddVersionKey /LANG=0 "CompanyName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "LegalCopyright" "${PRODUCT}"

!include "MUI2.nsh"
!include "LogicLib.nsh"

!define MUI_ICON "${__FILEDIR__}\..\src\gui\art\main.ico"
!define MUI_UNICON "${__FILEDIR__}\..\src\gui\art\main.ico"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\${AGENT}.exe"

!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

; The agent's languages; the set-up speaks the one of the player's Windows.
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "Russian"
!insertmacro MUI_LANGUAGE "German"
!insertmacro MUI_LANGUAGE "Spanish"
!insertmacro MUI_LANGUAGE "French"
!insertmacro MUI_LANGUAGE "Italian"
!insertmacro MUI_LANGUAGE "Japanese"
!insertmacro MUI_LANGUAGE "Polish"
!insertmacro MUI_LANGUAGE "Portuguese"
!insertmacro MUI_LANGUAGE "Turkish"
!insertmacro MUI_LANGUAGE "SimpChinese"

; A running agent keeps its executable busy: ask it to quit the way other
; programs of the service do, then wait until it has let go of its
; single-instance mutex, which it does as the very last step of its exit.
!macro STOP_AGENT un
Function ${un}StopAgent
  System::Call 'user32::RegisterWindowMessageW(w "${INSTANCE_MESSAGE}") i.r0'
  ${If} $0 == 0
    Return
  ${EndIf}
  ; SYNCHRONIZE (0x00100000): all that waiting needs.
  System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "${INSTANCE_MUTEX}") p.r1'
  ${If} $1 P= 0
    Return  ; no agent of this user is running
  ${EndIf}
  ; HWND_BROADCAST: the agent's message window is a top-level window.
  System::Call 'user32::PostMessageW(p 0xFFFF, i r0, p ${QUIT_CODE}, p 0)'
  ; WAIT_OBJECT_0 (0) or WAIT_ABANDONED (0x80): the agent is gone.
  System::Call 'kernel32::WaitForSingleObject(p r1, i 15000) i.r2'
  ${If} $2 == 0
  ${OrIf} $2 == 128
    System::Call 'kernel32::ReleaseMutex(p r1)'
  ${EndIf}
  System::Call 'kernel32::CloseHandle(p r1)'
  ; The mutex goes a moment before the process, and with it the lock on the
  ; executable. Both callers replace or remove the executable, so wait until
  ; it can be deleted (at most 10 s).
  StrCpy $3 0
  ${DoWhile} $3 < 50
    ${IfNot} ${FileExists} "$INSTDIR\${AGENT}.exe"
      ${Break}
    ${EndIf}
    ClearErrors
    Delete "$INSTDIR\${AGENT}.exe"
    ${IfNot} ${Errors}
      ${Break}
    ${EndIf}
    Sleep 200
    IntOp $3 $3 + 1
  ${Loop}
FunctionEnd
!macroend
!insertmacro STOP_AGENT ""
!insertmacro STOP_AGENT "un."

Section "Install"
  SetShellVarContext current
  Call StopAgent
  SetOutPath "$INSTDIR"
  File "/oname=${AGENT}.exe" "${AGENT_EXE}"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"

  CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${AGENT}.exe" "" "$INSTDIR\${AGENT}.exe" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${AGENT}.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  SectionGetSize 0 $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  Call un.StopAgent

  ; Only what this set-up or the agent put here: the folder may have been
  ; chosen by the player and hold other files, so it is never removed whole.
  Delete "$INSTDIR\${AGENT}.exe"
  Delete "$INSTDIR\${AGENT}-update.exe"
  Delete "$INSTDIR\${AGENT}.log"
  Delete "$INSTDIR\${AGENT}.log.1"
  Delete "$INSTDIR\${UNINSTALLER}"
  RMDir "$INSTDIR"

  Delete "$SMPROGRAMS\${PRODUCT}.lnk"

  DeleteRegKey HKCU "${URI_KEY}"
  DeleteRegValue HKCU "${RUN_KEY}" "${AUTORUN_NAME}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
