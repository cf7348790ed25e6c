; The setup program of the Tavolune screen saver, and its uninstaller.
;
; It puts tavolune.scr into the system folder of 32-bit programs, where the Screen Saver list of
; every Windows from XP to 11 looks: System32 on 32-bit Windows, SysWOW64 on 64-bit Windows
; (a 32-bit program's "System32" is SysWOW64 there, and the full path written to the registry
; must say so, or the 64-bit system would look for the file in its own System32). The uninstaller
; lives in Program Files (x86 on 64-bit Windows), beside nothing else.
;
; makensis -DVERSION=X.Y -DVERSION_QUAD=X.Y.0.0 -DPUBLISHER=... -DCOPYRIGHT=... -DSCR=tavolune.scr
;          -DICON=tavolune.ico -DWELCOME_BITMAP=welcome.bmp -DOUTFILE=setup.exe
;          [-DSIGN_UNINSTALLER=command] tavolune.nsi
; SIGN_UNINSTALLER is run on the uninstaller as makensis writes it, with the file's path in place
; of %1, so that the uninstaller inside the setup program is signed too.

!ifndef VERSION | VERSION_QUAD | PUBLISHER | COPYRIGHT | SCR | ICON | WELCOME_BITMAP | OUTFILE
  !error "VERSION, VERSION_QUAD, PUBLISHER, COPYRIGHT, SCR, ICON, WELCOME_BITMAP and OUTFILE must be defined"
!endif

Unicode true
ManifestSupportedOS all
ManifestDPIAware true
; Writing into the system folder needs an administrator; nothing else here does.
RequestExecutionLevel admin
SetCompressor /SOLID lzma
; No file's date goes into the setup program: the picture for its pages, for one, is made at each
; build, and two builds of one source must give the same bytes. Files get the install's time.
SetDateSave off

!ifdef SIGN_UNINSTALLER
  !uninstfinalize '${SIGN_UNINSTALLER}'
!endif

!include LogicLib.nsh
!include MUI2.nsh
!include x64.nsh
!include FileFunc.nsh
!include WinVer.nsh

!define PRODUCT "Tavolune"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tavolune"
!define DESKTOP_KEY "Control Panel\Desktop"
!define SETTINGS_KEY "Software\Tavolune"
!define SHORTCUT "Tavolune Settings.lnk"
!define SPI_SETSCREENSAVEACTIVE 17
; SPIF_UPDATEINIFILE | SPIF_SENDCHANGE: store it and tell the running programs.
!define SPIF_STORE_AND_TELL 3

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES\Tavolune"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails nevershow
ShowUninstDetails nevershow
BrandingText "Tavolune ${VERSION}"

Var SaverFolder  ; the system folder of 32-bit programs, without a trailing backslash

!define MUI_ICON "${ICON}"
!define MUI_WELCOMEFINISHPAGE_BITMAP "${WELCOME_BITMAP}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC

!define MUI_WELCOMEPAGE_TEXT "Setup will install the Tavolune screen saver ${VERSION} into the Windows system folder, where the Screen Saver settings find it, and add Tavolune Settings to the Start menu.$\r$\n$\r$\nClick Next to continue."
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$SaverFolder\tavolune.scr"
!define MUI_FINISHPAGE_RUN_PARAMETERS "/c"
!define MUI_FINISHPAGE_RUN_TEXT "Open Tavolune Settings to enter your name"
!define MUI_FINISHPAGE_SHOWREADME ""
!define MUI_FINISHPAGE_SHOWREADME_TEXT "Open the Screen Saver settings"
!define MUI_FINISHPAGE_SHOWREADME_NOTCHECKED
!define MUI_FINISHPAGE_SHOWREADME_FUNCTION OpenScreenSaverSettings
!insertmacro MUI_PAGE_FINISH

!define MUI_PAGE_CUSTOMFUNCTION_SHOW un.HideSpaceRequired
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

VIProductVersion "${VERSION_QUAD}"
VIFileVersion "${VERSION_QUAD}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "LegalCopyright" "${COPYRIGHT}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileDescription" "Tavolune ${VERSION} Setup"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileVersion" "${VERSION_QUAD}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductVersion" "${VERSION_QUAD}"

; Sets $SaverFolder. On 64-bit Windows the system asks 32-bit programs to take the folder's name
; from GetSystemWow64Directory rather than to spell it.
!macro FIND_SAVER_FOLDER
  StrCpy $SaverFolder $SYSDIR
  ${If} ${IsWow64}
    System::Call 'kernel32::GetSystemWow64DirectoryW(w .r0, i ${NSIS_MAX_STRLEN}) i .r1'
    ${If} $1 <> 0
      StrCpy $SaverFolder $0
    ${Else}
      StrCpy $SaverFolder "$WINDIR\SysWOW64"
    ${EndIf}
  ${EndIf}
!macroend

; On Windows XP, where the manifest asks for nothing, a user who is no administrator would get
; as far as the first file and fail there: say so at once instead.
!macro REQUIRE_ADMINISTRATOR
  UserInfo::GetAccountType
  Pop $0
  ${If} $0 != "Admin"
    MessageBox MB_ICONSTOP|MB_OK "Tavolune is installed into the Windows system folder, which only an administrator can change. Run this program as an administrator." /SD IDOK
    SetErrorLevel 740  ; ERROR_ELEVATION_REQUIRED
    Quit
  ${EndIf}
!macroend

Function .onInit
  !insertmacro REQUIRE_ADMINISTRATOR
  !insertmacro FIND_SAVER_FOLDER
FunctionEnd

Section "Tavolune screen saver" SectionSaver
  SectionIn RO
  SetOutPath $SaverFolder
  File "/oname=tavolune.scr" "${SCR}"

  SetOutPath $INSTDIR
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; Windows' own Settings button passes "/c:" and a window handle, which the program does not
  ; take: this entry is how a user opens the dialog that stores the name.
  SetShellVarContext all
  SetOutPath $SaverFolder
  CreateShortcut "$SMPROGRAMS\${SHORTCUT}" "$SaverFolder\tavolune.scr" "/c" \
    "$SaverFolder\tavolune.scr" 0 SW_SHOWNORMAL "" "Enter the name the Tavolune screen saver greets"
  SetShellVarContext current

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$SaverFolder\tavolune.scr,0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ; In KiB, as Programs and Features shows it: the saver and the uninstaller.
  ${GetSize} "$SaverFolder" "/M=tavolune.scr /S=0B /G=0" $0 $1 $2
  ${GetSize} "$INSTDIR" "/M=uninstall.exe /S=0B /G=0" $3 $1 $2
  IntOp $0 $0 + $3
  IntOp $0 $0 + 1023
  IntOp $0 $0 / 1024
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section "Make Tavolune my screen saver" SectionChoose
  ; Both values are strings, as the Screen Saver settings write them.
  WriteRegStr HKCU "${DESKTOP_KEY}" "SCRNSAVE.EXE" "$SaverFolder\tavolune.scr"
  WriteRegStr HKCU "${DESKTOP_KEY}" "ScreenSaveActive" "1"
  ; The running session takes the change now, not at the next logon.
  System::Call 'user32::SystemParametersInfoW(i ${SPI_SETSCREENSAVEACTIVE}, i 1, p 0, i ${SPIF_STORE_AND_TELL})'
SectionEnd

Function OpenScreenSaverSettings
  ; The Screen Saver page of the Display settings: by name since Vista, as the second tab on XP.
  ${If} ${AtLeastWinVista}
    Exec '"$SYSDIR\control.exe" desk.cpl,,@screensaver'
  ${Else}
    Exec '"$SYSDIR\control.exe" desk.cpl,,1'
  ${EndIf}
FunctionEnd

; ---------------------------------------------------------------------------------------------
; The uninstaller

; An uninstaller needs no space: the components page does not say how much.
Function un.HideSpaceRequired
  FindWindow $0 "#32770" "" $HWNDPARENT
  GetDlgItem $1 $0 1023  ; the "Space required" text
  ShowWindow $1 ${SW_HIDE}
FunctionEnd

Function un.onInit
  !insertmacro REQUIRE_ADMINISTRATOR
  !insertmacro FIND_SAVER_FOLDER
FunctionEnd

; Whether the screen saver chosen now ($0, as the registry holds it) is the file this setup
; installed: the same path, in any case, in its long or its short (8.3) form. Sets $0 to 1 or "".
Function un.ChoiceIsInstalledSaver
  ExpandEnvStrings $1 $0
  StrCpy $2 "$SaverFolder\tavolune.scr"
  StrCpy $0 ""
  ${If} $1 == $2  ; StrCmp: without regard to case
    StrCpy $0 1
  ${ElseIf} $1 != ""
    GetFullPathName /SHORT $3 $1
    GetFullPathName /SHORT $4 $2
    ${If} $3 != ""
    ${AndIf} $3 == $4
      StrCpy $0 1
    ${EndIf}
  ${EndIf}
FunctionEnd

Section "un.Tavolune screen saver" SectionUninstallSaver
  SectionIn RO
  ; Windows would otherwise go on naming a file that is gone. Choosing "(None)" in the Screen
  ; Saver settings does this: the value goes, and the screen saver is switched off.
  ReadRegStr $0 HKCU "${DESKTOP_KEY}" "SCRNSAVE.EXE"
  Call un.ChoiceIsInstalledSaver
  ${If} $0 == 1
    DeleteRegValue HKCU "${DESKTOP_KEY}" "SCRNSAVE.EXE"
    WriteRegStr HKCU "${DESKTOP_KEY}" "ScreenSaveActive" "0"
    System::Call 'user32::SystemParametersInfoW(i ${SPI_SETSCREENSAVEACTIVE}, i 0, p 0, i ${SPIF_STORE_AND_TELL})'
  ${EndIf}

  Delete "$SaverFolder\tavolune.scr"
  SetShellVarContext all
  Delete "$SMPROGRAMS\${SHORTCUT}"
  SetShellVarContext current
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd

; Off unless the user ticks it; a silent uninstall keeps the name.
Section /o "un.Also remove the name Tavolune greets you with" SectionUninstallName
  DeleteRegKey HKCU "${SETTINGS_KEY}"
SectionEnd
