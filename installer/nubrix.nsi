; The player's set-up program: installs the agent for the current user only
; (no elevation prompt) into the local application data folder, adds a
; Start-menu shortcut and an uninstaller listed in "Apps & features".
;
; The agent registers the nubrix: link protocol and its start-up entry
; itself on every start; the set-up writes them too, so that a silent
; install (no finish page that starts the agent) works at once, and the
; uninstaller removes them, since nothing else would once the program is
; gone. The player's settings, device identity and installed games stay: a
; later install picks them up again.
;
; Built by scripts/build-installer.sh:
;   makensis -DVERSION=5.2.3 -DAGENT_EXE=/path/nubrix-agent.exe
;            -DOUTFILE=/path/nubrix-setup-5.2.3.exe [-DTARGET_AMD64] nubrix.nsi
; TARGET_AMD64 makes a 64-bit set-up around a 64-bit agent (the tests run
; that one, since only 64-bit programs run on the test machines).
; SIGN_SCRIPT, SIGN_CERT and SIGN_KEY sign the uninstaller and the set-up
; program (Authenticode, scripts/lib/sign-pe.sh).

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
!define SETTINGS_KEY "Software\Nubrix\Access point"
; The application id the agent's toasts are shown for (src/gui/toast_script.h):
; Windows shows a desktop program's toasts only for an id it knows, from the
; Start-menu shortcut or this key.
!define TOAST_APP_ID "Nubrix.Launcher"
!define TOAST_APP_NAME "Nubrix Launcher"
!define TOAST_APP_KEY "Software\Classes\AppUserModelId\${TOAST_APP_ID}"
; What the agent's single-instance coordination is built on.
!define INSTANCE_MUTEX "6F9619FF-8B86-D011-B42D-00CF4FC964FF"
!define INSTANCE_MESSAGE "AccessPointInternalProtocol"
!define QUIT_CODE 1002

Name "${PRODUCT}"
OutFile "${OUTFILE}"
!ifdef SIGN_SCRIPT
  !uninstfinalize '"${SIGN_SCRIPT}" "${SIGN_CERT}" "${SIGN_KEY}" "%1"' = 0
  !finalize '"${SIGN_SCRIPT}" "${SIGN_CERT}" "${SIGN_KEY}" "%1"' = 0
!endif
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

; Gives the shortcut $0 the toasts' application id (its property
; System.AppUserModel.ID), through the shell link's property store.
Function SetShortcutAppId
  ; CLSID_ShellLink, IID_IShellLinkW
  System::Call 'ole32::CoCreateInstance(g "{00021401-0000-0000-C000-000000000046}", p 0, i 1, \
                g "{000214F9-0000-0000-C000-000000000046}", *p .r1) i.r9'
  ${If} $9 != 0
    Return
  ${EndIf}
  ; IPersistFile::Load(path, STGM_READWRITE)
  System::Call '$1->0(g "{0000010b-0000-0000-C000-000000000046}", *p .r2) i.r9'
  ${If} $9 == 0
    System::Call '$2->5(w r0, i 2) i.r9'
    ${If} $9 == 0
      ; IPropertyStore::SetValue(PKEY_AppUserModel_ID, a VT_LPWSTR
      ; PROPVARIANT), Commit, then IPersistFile::Save into the same file.
      System::Call '$1->0(g "{886D8EEB-8CF2-4446-8D02-CDBA1DBDCF99}", *p .r3) i.r9'
      ${If} $9 == 0
        System::Call '*(&w64 "${TOAST_APP_ID}") p.r4'
        System::Call '*(&i2 31, &i2 0, &i2 0, &i2 0, p r4, &i8 0) p.r5'
        System::Call '*(g "{9F4C2855-9F79-4B39-A8D0-E1D42DE1D5F3}", i 5) p.r6'
        System::Call '$3->6(p r6, p r5) i.r9'
        ${If} $9 == 0
          System::Call '$3->7() i.r9'
          ${If} $9 == 0
            System::Call '$2->6(p 0, i 1)'
          ${EndIf}
        ${EndIf}
        System::Free $4
        System::Free $5
        System::Free $6
        System::Call '$3->2()'
      ${EndIf}
    ${EndIf}
    System::Call '$2->2()'
  ${EndIf}
  System::Call '$1->2()'
FunctionEnd

Section "Install"
  SetShellVarContext current
  Call StopAgent
  SetOutPath "$INSTDIR"
  File "/oname=${AGENT}.exe" "${AGENT_EXE}"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"

  CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${AGENT}.exe" "" "$INSTDIR\${AGENT}.exe" 0
  StrCpy $0 "$SMPROGRAMS\${PRODUCT}.lnk"
  Call SetShortcutAppId
  WriteRegStr HKCU "${TOAST_APP_KEY}" "DisplayName" "${TOAST_APP_NAME}"

  ; The values the agent writes at every start (src/platform/autorun_win.cc).
  WriteRegStr HKCU "${URI_KEY}" "" "URL:nubrixlink Protocol"
  WriteRegStr HKCU "${URI_KEY}" "URL Protocol" ""
  WriteRegStr HKCU "${URI_KEY}\shell\open\command" "" '"$INSTDIR\${AGENT}.exe" -uri "%1"'
  WriteRegStr HKCU "${URI_KEY}\DefaultIcon" "" "$INSTDIR\${AGENT}.exe,0"
  ; Unless the player turned the start with Windows off in an earlier
  ; install's settings.
  ReadRegStr $0 HKCU "${SETTINGS_KEY}" "cfgAutoStart"
  ${If} $0 != "false"
    WriteRegStr HKCU "${RUN_KEY}" "${AUTORUN_NAME}" '"$INSTDIR\${AGENT}.exe" -silent'
  ${EndIf}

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
  DeleteRegKey HKCU "${TOAST_APP_KEY}"

  ; The games folder the agent made (the one its settings name, else Games
  ; at the root of the program's drive), only while no game was ever put
  ; into it: RMDir without /r leaves a folder that holds anything.
  ReadRegStr $0 HKCU "${SETTINGS_KEY}" "cfgGamesDir"
  ${If} $0 != ""
    RMDir "$0"
  ${EndIf}
  StrCpy $1 "$INSTDIR" 3
  StrCpy $2 "$INSTDIR" 1 1
  ${If} $2 == ":"
    RMDir "$1Games"
  ${EndIf}

  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
