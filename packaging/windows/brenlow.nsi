; The Windows installer: brenlow-<version>-setup-x64.exe. Built by the
; `installer` target (packaging/windows/CMakeLists.txt), which passes
;   VERSION   the product's version (1.0.0.1)
;   STAGE     a folder holding what is installed
;   OUTFILE   the installer's path
; Installs for all users into Program Files, a Start menu entry, "Open with
; Brenlow" for .hex files and an entry in Apps & features; the uninstaller
; removes all of it. A .hex file's default program is never changed. While
; Brenlow runs its program files can be neither replaced nor removed: both
; ask to close it first; the uninstaller can instead finish the removal when
; Windows next starts (a silent one does so, and exits 3010).
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma

!include "MUI2.nsh"
!include "x64.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"

!define PRODUCT "Brenlow"
!define UNINST_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Brenlow"
!define PROGID "Brenlow.hex"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
InstallDirRegKey HKLM "${UNINST_KEY}" "InstallLocation"
RequestExecutionLevel admin
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "FileDescription" "${PRODUCT} setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "See LICENSE.txt"

!define MUI_ICON "${STAGE}\brenlow.ico"
!define MUI_UNICON "${STAGE}\brenlow.ico"
!insertmacro MUI_PAGE_LICENSE "${STAGE}\LICENSE.txt"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\brenlow.exe"
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; $0 becomes 1 when FILE exists and is in use: a running program's file does
; not open for writing.
!macro InUse FILE
  ${If} ${FileExists} "${FILE}"
    ClearErrors
    FileOpen $1 "${FILE}" a
    ${If} ${Errors}
      StrCpy $0 1
    ${Else}
      FileClose $1
    ${EndIf}
  ${EndIf}
!macroend

; $0: 1 when a Brenlow program in $INSTDIR runs, else 0.
!macro DefineRunning UN
Function ${UN}Running
  StrCpy $0 0
  !insertmacro InUse "$INSTDIR\brenlow.exe"
  !insertmacro InUse "$INSTDIR\brenlow-cli.exe"
FunctionEnd
!macroend
!insertmacro DefineRunning ""
!insertmacro DefineRunning "un."

!define RUNNING_TEXT "Brenlow is running, and its program files cannot be changed while it runs. \
  Close Brenlow (and any brenlow-cli under way), then press Retry."

Function .onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

Function un.onInit
  SetRegView 64
  SetShellVarContext all
  retry:
  Call un.Running
  StrCmp $0 0 free
  MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${RUNNING_TEXT}" /SD IDCANCEL IDRETRY retry
  MessageBox MB_YESNO|MB_ICONQUESTION "Remove Brenlow now, and its program files when Windows \
    next starts? No leaves Brenlow installed." /SD IDYES IDYES free
  Abort
  free:
FunctionEnd

Function un.onUninstSuccess
  ${If} ${RebootFlag}
    MessageBox MB_OK|MB_ICONINFORMATION "Brenlow is removed. Its program files go when Windows \
      next starts." /SD IDOK
    ; Windows' own code for "done, a restart finishes it", for scripts.
    SetErrorLevel 3010
  ${EndIf}
FunctionEnd

Section "Brenlow"
  ; Nothing is changed while Brenlow runs from this folder.
  retry:
  Call Running
  StrCmp $0 0 free
  MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${RUNNING_TEXT}" /SD IDCANCEL IDRETRY retry
  Abort "Brenlow is running: nothing was changed."
  free:
  SetOutPath "$INSTDIR"
  File "${STAGE}\brenlow.exe"
  File "${STAGE}\brenlow-cli.exe"
  File "${STAGE}\LICENSE.txt"
  File "${STAGE}\protocol.md"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\brenlow.exe" "" "$INSTDIR\brenlow.exe" 0

  ; "Open with": the program and a file type of its own, offered for .hex
  ; beside whatever opens such files now.
  WriteRegStr HKLM "Software\Classes\Applications\brenlow.exe" "FriendlyAppName" "${PRODUCT}"
  WriteRegStr HKLM "Software\Classes\Applications\brenlow.exe\SupportedTypes" ".hex" ""
  WriteRegStr HKLM "Software\Classes\Applications\brenlow.exe\shell\open\command" "" '"$INSTDIR\brenlow.exe" "%1"'
  WriteRegStr HKLM "Software\Classes\${PROGID}" "" "Firmware file"
  WriteRegStr HKLM "Software\Classes\${PROGID}\DefaultIcon" "" "$INSTDIR\brenlow.exe,0"
  WriteRegStr HKLM "Software\Classes\${PROGID}\shell\open\command" "" '"$INSTDIR\brenlow.exe" "%1"'
  WriteRegStr HKLM "Software\Classes\.hex\OpenWithProgids" "${PROGID}" ""
  ; The context menu's "Open with Brenlow", whatever the default program is.
  WriteRegStr HKLM "Software\Classes\SystemFileAssociations\.hex\shell\Brenlow" "MUIVerb" "Open with ${PRODUCT}"
  WriteRegStr HKLM "Software\Classes\SystemFileAssociations\.hex\shell\Brenlow\command" "" '"$INSTDIR\brenlow.exe" "%1"'

  ; Apps & features.
  WriteRegStr HKLM "${UNINST_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINST_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINST_KEY}" "DisplayIcon" "$INSTDIR\brenlow.exe,0"
  WriteRegStr HKLM "${UNINST_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINST_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINST_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINST_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINST_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKLM "${UNINST_KEY}" "EstimatedSize" "$0"
SectionEnd

Section "Uninstall"
  ; A file still in use (Brenlow kept running, see un.onInit) goes when
  ; Windows next starts, and the folder after it.
  Delete /REBOOTOK "$INSTDIR\brenlow.exe"
  Delete /REBOOTOK "$INSTDIR\brenlow-cli.exe"
  Delete /REBOOTOK "$INSTDIR\LICENSE.txt"
  Delete /REBOOTOK "$INSTDIR\protocol.md"
  Delete /REBOOTOK "$INSTDIR\uninstall.exe"
  RMDir /REBOOTOK "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"

  DeleteRegKey HKLM "Software\Classes\Applications\brenlow.exe"
  DeleteRegKey HKLM "Software\Classes\${PROGID}"
  DeleteRegValue HKLM "Software\Classes\.hex\OpenWithProgids" "${PROGID}"
  DeleteRegKey /ifempty HKLM "Software\Classes\.hex\OpenWithProgids"
  DeleteRegKey /ifempty HKLM "Software\Classes\.hex"
  DeleteRegKey HKLM "Software\Classes\SystemFileAssociations\.hex\shell\Brenlow"
  DeleteRegKey /ifempty HKLM "Software\Classes\SystemFileAssociations\.hex\shell"
  DeleteRegKey /ifempty HKLM "Software\Classes\SystemFileAssociations\.hex"
  DeleteRegKey /ifempty HKLM "Software\Classes\SystemFileAssociations"
  DeleteRegKey HKLM "${UNINST_KEY}"

  ; Run as a copy of itself in a folder of its own (any name but ours), this
  ; uninstaller leaves that folder to Windows' next start, after the copy:
  ; without this, the copy goes and an empty folder stays in the user's Temp.
  ${If} $EXEFILE != "uninstall.exe"
    System::Call 'kernel32::MoveFileExW(w "$EXEDIR", p 0, i 4)'  ; MOVEFILE_DELAY_UNTIL_REBOOT
  ${EndIf}
SectionEnd
