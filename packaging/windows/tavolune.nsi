; The setup program of the Tavolune screen saver, and its uninstaller.
;
; It puts tavolune.scr into the system folder of 32-bit programs, where the Screen Saver list of
; every Windows from XP to 11 looks: System32 on 32-bit Windows, SysWOW64 on 64-bit Windows
; (a 32-bit program's "System32" is SysWOW64 there, and the full path written to the registry
; must say so, or the 64-bit system would look for the file in its own System32). The uninstaller
; lives in Program Files (x86 on 64-bit Windows), beside nothing else.
;
; What is per-machine and what is per-user: the file, the Start-menu entry and the Programs and
; Features entry are for everyone. Choosing Tavolune as the screen saver and entering the name are
; the user's own (HKCU): the setup program does them only when it runs as the user whose desktop
; it is on. Elevated with another account's credentials, or run as SYSTEM by a deployment tool, it
; would write them into the wrong profile, so it sets nothing per-user then and says so.
;
; A running Tavolune is ended first: the saver loses nothing, an open Settings dialog is asked to
; be closed (in silent mode it is closed without storing). A file that still cannot be written
; fails the run (exit code 2) with the registry as it was. A version older than the installed one
; is refused (exit code 1638) unless /ALLOWDOWNGRADE is given.
;
; makensis -DVERSION=X.Y -DVERSION_QUAD=X.Y.0.0 -DPUBLISHER=... -DCOPYRIGHT=... -DSCR=tavolune.scr
;          -DICON=tavolune.ico -DWELCOME_BITMAP=welcome.bmp -DLICENSE=LICENSE.txt
;          -DWHATS_NEW=whats-new.txt -DOUTFILE=setup.exe [-DSIGN_UNINSTALLER=command] tavolune.nsi
; LICENSE (ASCII) and WHATS_NEW (UTF-8 with a byte-order mark) are text with CRLF line endings; the
; release makes WHATS_NEW from NEWS.md.
; SIGN_UNINSTALLER is run on the uninstaller as makensis writes it, with the file's path in place
; of %1, so that the uninstaller inside the setup program is signed too.

!ifndef VERSION | VERSION_QUAD | PUBLISHER | COPYRIGHT | SCR | ICON | WELCOME_BITMAP | LICENSE | WHATS_NEW | OUTFILE
  !error "VERSION, VERSION_QUAD, PUBLISHER, COPYRIGHT, SCR, ICON, WELCOME_BITMAP, LICENSE, WHATS_NEW and OUTFILE must be defined"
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
!include Sections.nsh
!include WordFunc.nsh
!include WinMessages.nsh

!define PRODUCT "Tavolune"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tavolune"
!define DESKTOP_KEY "Control Panel\Desktop"
!define SETTINGS_KEY "Software\Tavolune"
!define SHORTCUT "Tavolune Settings.lnk"
; The uninstaller's copy in the temporary folder that the quiet uninstall runs.
!define UNINSTALLER_COPY "Tavolune-uninstall.exe"
!define SPI_SETSCREENSAVEACTIVE 17
; SPIF_UPDATEINIFILE | SPIF_SENDCHANGE: store it and tell the running programs.
!define SPIF_STORE_AND_TELL 3
; The program's window classes (platform/win32/): the saver's and the Settings dialog's.
!define SAVER_CLASS "TavoluneSaverWindow"
!define DIALOG_CLASS "TavoluneSettingsDialog"
; Exit codes besides NSIS's own (0 done, 1 cancelled, 2 failed).
!define ERROR_PRODUCT_VERSION 1638  ; a newer version is installed
!define ERROR_ELEVATION_REQUIRED 740

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES\Tavolune"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails nevershow
ShowUninstDetails nevershow
BrandingText "Tavolune ${VERSION}"

Var SaverFolder  ; the system folder of 32-bit programs, without a trailing backslash
Var DesktopUser  ; 1 when this program runs as the user of the desktop it is on, else ""
Var FinishText

!define MUI_ICON "${ICON}"
!define MUI_WELCOMEFINISHPAGE_BITMAP "${WELCOME_BITMAP}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC

!define MUI_WELCOMEPAGE_TEXT "Setup will install the Tavolune screen saver ${VERSION} into the Windows system folder, where the Screen Saver settings find it, and add Tavolune Settings to the Start menu.$\r$\n$\r$\nClick Next to continue."
!insertmacro MUI_PAGE_WELCOME
!define MUI_PAGE_HEADER_TEXT "What's new"
!define MUI_PAGE_HEADER_SUBTEXT "What Tavolune ${VERSION} brings."
!define MUI_LICENSEPAGE_TEXT_TOP "Tavolune ${VERSION}:"
!define MUI_LICENSEPAGE_TEXT_BOTTOM "Click Next to continue."
!define MUI_LICENSEPAGE_BUTTON "$(^NextBtn)"
!insertmacro MUI_PAGE_LICENSE "${WHATS_NEW}"
!insertmacro MUI_PAGE_LICENSE "${LICENSE}"
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$SaverFolder\tavolune.scr"
!define MUI_FINISHPAGE_RUN_PARAMETERS "/c"
!define MUI_FINISHPAGE_RUN_TEXT "Open Tavolune Settings to enter your name"
!define MUI_FINISHPAGE_SHOWREADME ""
!define MUI_FINISHPAGE_SHOWREADME_TEXT "Open the Screen Saver settings"
!define MUI_FINISHPAGE_SHOWREADME_NOTCHECKED
!define MUI_FINISHPAGE_SHOWREADME_FUNCTION OpenScreenSaverSettings
!define MUI_FINISHPAGE_TEXT "$FinishText"
!define MUI_PAGE_CUSTOMFUNCTION_SHOW FinishPageShow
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
    SetErrorLevel ${ERROR_ELEVATION_REQUIRED}
    Quit
  ${EndIf}
!macroend

; Sets $DesktopUser to 1 when this process runs as the user of the session it is in (the user who
; sees the setup program), to "" when another account runs it (elevated with other credentials,
; SYSTEM under a deployment tool). The account that owns the desktop's shell tells; where there is
; no shell (Wine has none), the session's user name does, which is empty in the services' session.
!macro FIND_DESKTOP_USER
  StrCpy $DesktopUser ""
  System::Call 'user32::GetShellWindow() p .r1'
  ${If} $1 = 0
    ; WTS_CURRENT_SERVER_HANDLE, WTS_CURRENT_SESSION, WTSUserName (5). By full path: this program
    ; may run from a downloads folder, and wtsapi32.dll is no KnownDLL.
    System::Call '$SYSDIR\wtsapi32.dll::WTSQuerySessionInformationW(p 0, i -1, i 5, *p .r2, *i .r3) i .r0'
    ${If} $0 <> 0
      System::Call 'kernel32::lstrcpynW(w .r4, p r2, i ${NSIS_MAX_STRLEN})'
      System::Call '$SYSDIR\wtsapi32.dll::WTSFreeMemory(p r2)'
      System::Call 'advapi32::GetUserNameW(w .r5, *i ${NSIS_MAX_STRLEN})'
      ${If} $4 != ""
      ${AndIf} $4 == $5
        StrCpy $DesktopUser 1
      ${EndIf}
    ${EndIf}
  ${Else}
    System::Call 'user32::GetWindowThreadProcessId(p r1, *i .r2)'
    ; PROCESS_QUERY_INFORMATION
    System::Call 'kernel32::OpenProcess(i 0x400, i 0, i r2) p .r3'
    ${If} $3 <> 0
      System::Alloc 512
      Pop $4
      System::Alloc 512
      Pop $5
      ; TOKEN_QUERY; TokenUser (1): a TOKEN_USER, whose first member points at the SID.
      System::Call 'advapi32::OpenProcessToken(p r3, i 8, *p .r6) i .r7'
      System::Call 'advapi32::OpenProcessToken(p -1, i 8, *p .r8) i .r9'
      ${If} $7 <> 0
      ${AndIf} $9 <> 0
        System::Call 'advapi32::GetTokenInformation(p r6, i 1, p r4, i 512, *i .r0) i .r7'
        System::Call 'advapi32::GetTokenInformation(p r8, i 1, p r5, i 512, *i .r0) i .r9'
        ${If} $7 <> 0
        ${AndIf} $9 <> 0
          System::Call '*$4(p .r6)'
          System::Call '*$5(p .r8)'
          System::Call 'advapi32::EqualSid(p r6, p r8) i .r0'
          ${If} $0 <> 0
            StrCpy $DesktopUser 1
          ${EndIf}
        ${EndIf}
      ${EndIf}
      System::Free $4
      System::Free $5
      System::Call 'kernel32::CloseHandle(p r3)'
    ${EndIf}
  ${EndIf}
!macroend

; Ends every running Tavolune before its file is written or removed. The saver loses nothing when
; it ends. An open Settings dialog may hold a name being typed: the user is asked to close it, and
; in silent mode it is closed as its close button would (the name is not stored). Sets $0 to "" when
; none runs any more, else to a message.
!macro END_RUNNING_TAVOLUNE un
  Function ${un}EndRunningTavolune
    StrCpy $R9 0  ; rounds: a window that reappears each time is given up on
    ${Do}
      IntOp $R9 $R9 + 1
      StrCpy $0 ""
      FindWindow $R1 "${SAVER_CLASS}"
      ${If} $R1 <> 0
        Call ${un}OpenProcessOfWindow
        Call ${un}EndOpenedProcess
      ${Else}
        FindWindow $R1 "${DIALOG_CLASS}"
        ${If} $R1 = 0
          ${Break}
        ${EndIf}
        ${IfNot} ${Silent}
          MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION|MB_TOPMOST|MB_SETFOREGROUND \
            "Tavolune Settings is open. Click OK there to keep the name you typed, or Cancel to drop it; then click Retry.$\r$\n$\r$\nClick Cancel here to leave Tavolune as it is." \
            IDRETRY retry
          StrCpy $0 "Tavolune Settings is still open."
          ${Break}
          retry:
        ${Else}
          ; Its process first: the window is gone once it has handled the message.
          Call ${un}OpenProcessOfWindow
          SendMessage $R1 ${WM_CLOSE} 0 0 /TIMEOUT=5000
          Call ${un}EndOpenedProcess
        ${EndIf}
      ${EndIf}
      ${If} $R9 >= 20
        StrCpy $0 "Tavolune keeps running."
        ${Break}
      ${EndIf}
    ${Loop}
  FunctionEnd

  ; Opens the process of window $R1 as $R3 (0 when it cannot be opened).
  Function ${un}OpenProcessOfWindow
    StrCpy $R2 0
    System::Call 'user32::GetWindowThreadProcessId(p R1, *i .R2)'
    ; SYNCHRONIZE | PROCESS_TERMINATE
    System::Call 'kernel32::OpenProcess(i 0x100001, i 0, i R2) p .R3'
  FunctionEnd

  ; Waits a moment for process $R3 to end (a dialog that was closed), else ends it; closes $R3.
  Function ${un}EndOpenedProcess
    ${If} $R3 <> 0
      ; WAIT_TIMEOUT (258): still running a moment after it was asked to close, or never asked.
      System::Call 'kernel32::WaitForSingleObject(p R3, i 2000) i .R4'
      ${If} $R4 = 258
        System::Call 'kernel32::TerminateProcess(p R3, i 0)'
        System::Call 'kernel32::WaitForSingleObject(p R3, i 10000)'
      ${EndIf}
      System::Call 'kernel32::CloseHandle(p R3)'
    ${EndIf}
  FunctionEnd
!macroend
!insertmacro END_RUNNING_TAVOLUNE ""
!insertmacro END_RUNNING_TAVOLUNE "un."

; Stops the run with `text` as its message and exit code 2, before anything is registered.
!macro FAIL text
  MessageBox MB_ICONSTOP|MB_OK|MB_TOPMOST|MB_SETFOREGROUND "${text}" /SD IDOK
  DetailPrint "${text}"
  SetErrorLevel 2
  Abort
!macroend

Function .onInit
  !insertmacro REQUIRE_ADMINISTRATOR
  !insertmacro FIND_SAVER_FOLDER
  !insertmacro FIND_DESKTOP_USER
  ; A downgrade only when asked for.
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "DisplayVersion"
  ${If} $0 != ""
    ${VersionCompare} "$0" "${VERSION}" $1
    ${GetParameters} $2
    ClearErrors
    ${GetOptions} "$2" "/ALLOWDOWNGRADE" $3
    ${If} $1 = 1
    ${AndIf} ${Errors}
      MessageBox MB_ICONSTOP|MB_OK "Tavolune $0 is installed, which is newer than ${VERSION}. Setup leaves it as it is.$\r$\n$\r$\nTo install ${VERSION} over it all the same, run Setup with /ALLOWDOWNGRADE." /SD IDOK
      SetErrorLevel ${ERROR_PRODUCT_VERSION}
      Quit
    ${EndIf}
  ${EndIf}
  ${If} $DesktopUser == 1
    StrCpy $FinishText "Tavolune ${VERSION} is installed."
  ${Else}
    Call UnselectChoice
    StrCpy $FinishText "Tavolune ${VERSION} is installed for everyone on this computer.$\r$\n$\r$\nSetup runs as another account than this desktop's user, so it chose no screen saver for anyone: each user chooses Tavolune in the Screen Saver settings and opens Tavolune Settings from the Start menu."
  ${EndIf}
FunctionEnd

; Opening the dialog and the Screen Saver settings from here would do it as this process's account.
Function FinishPageShow
  ${If} $DesktopUser != 1
    ShowWindow $mui.FinishPage.Run ${SW_HIDE}
    ${NSD_Uncheck} $mui.FinishPage.Run
    ShowWindow $mui.FinishPage.ShowReadme ${SW_HIDE}
    ${NSD_Uncheck} $mui.FinishPage.ShowReadme
  ${EndIf}
FunctionEnd

Section "Tavolune screen saver" SectionSaver
  SectionIn RO
  Call EndRunningTavolune
  ${If} $0 != ""
    !insertmacro FAIL "$0 Setup has changed nothing. Close Tavolune and run Setup again."
  ${EndIf}
  ; The new file beside the old one, then put in its place in one step: a file that cannot be
  ; replaced fails the run before anything is registered.
  SetOutPath $SaverFolder
  Delete "$SaverFolder\tavolune.scr.new"
  ClearErrors
  File "/oname=tavolune.scr.new" "${SCR}"
  ${If} ${Errors}
    Delete "$SaverFolder\tavolune.scr.new"
    !insertmacro FAIL "Setup could not write $SaverFolder\tavolune.scr.new. Setup has changed nothing."
  ${EndIf}
  ; MOVEFILE_REPLACE_EXISTING
  System::Call 'kernel32::MoveFileExW(w "$SaverFolder\tavolune.scr.new", w "$SaverFolder\tavolune.scr", i 1) i .r0 ?e'
  Pop $1
  ${If} $0 = 0
    Delete "$SaverFolder\tavolune.scr.new"
    !insertmacro FAIL "Setup could not replace $SaverFolder\tavolune.scr (Windows error $1): a program has it open. Setup has changed nothing; close that program and run Setup again."
  ${EndIf}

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
  ; A deployment tool runs this and reads its exit code, so it must return when the uninstall has
  ; ended. The uninstaller cannot delete its own file while it runs, so NSIS runs it as a copy in
  ; the temporary folder and returns at once; here cmd.exe, which stays, makes that copy and waits
  ; for it, and returns its exit code. (_?= tells the copy where Tavolune is installed.)
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" \
    '"$SYSDIR\cmd.exe" /d /c "copy /b /y "$INSTDIR\uninstall.exe" "%TEMP%\${UNINSTALLER_COPY}" >nul && "%TEMP%\${UNINSTALLER_COPY}" /S _?=$INSTDIR"'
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
  ${If} $DesktopUser != 1
    DetailPrint "Setup runs as another account than this desktop's user: it chose no screen saver."
    Return
  ${EndIf}
  ; Both values are strings, as the Screen Saver settings write them.
  WriteRegStr HKCU "${DESKTOP_KEY}" "SCRNSAVE.EXE" "$SaverFolder\tavolune.scr"
  WriteRegStr HKCU "${DESKTOP_KEY}" "ScreenSaveActive" "1"
  ; The running session takes the change now, not at the next logon.
  System::Call 'user32::SystemParametersInfoW(i ${SPI_SETSCREENSAVEACTIVE}, i 1, p 0, i ${SPIF_STORE_AND_TELL})'
SectionEnd

; The saver choice is the user's own: not offered to another account.
Function UnselectChoice
  !insertmacro UnselectSection ${SectionChoose}
  SectionSetText ${SectionChoose} ""
FunctionEnd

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
  !insertmacro FIND_DESKTOP_USER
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
  Call un.EndRunningTavolune
  ${If} $0 != ""
    !insertmacro FAIL "$0 Tavolune stays installed. Close Tavolune and uninstall it again."
  ${EndIf}
  ; The file first: while it cannot go, the uninstaller and its Programs and Features entry stay,
  ; so that the uninstall can be run again.
  Delete "$SaverFolder\tavolune.scr"
  ${If} ${FileExists} "$SaverFolder\tavolune.scr"
    !insertmacro FAIL "The uninstaller could not remove $SaverFolder\tavolune.scr: a program has it open. Tavolune stays installed; close that program and uninstall it again."
  ${EndIf}

  ; Windows would otherwise go on naming a file that is gone. Choosing "(None)" in the Screen
  ; Saver settings does this: the value goes, and the screen saver is switched off. Only for the
  ; desktop's own user: another account's HKCU is not the profile that chose it.
  ${If} $DesktopUser == 1
    ReadRegStr $0 HKCU "${DESKTOP_KEY}" "SCRNSAVE.EXE"
    Call un.ChoiceIsInstalledSaver
    ${If} $0 == 1
      DeleteRegValue HKCU "${DESKTOP_KEY}" "SCRNSAVE.EXE"
      WriteRegStr HKCU "${DESKTOP_KEY}" "ScreenSaveActive" "0"
      System::Call 'user32::SystemParametersInfoW(i ${SPI_SETSCREENSAVEACTIVE}, i 0, p 0, i ${SPIF_STORE_AND_TELL})'
    ${EndIf}
  ${EndIf}

  SetShellVarContext all
  Delete "$SMPROGRAMS\${SHORTCUT}"
  SetShellVarContext current
  Call un.RemoveUninstaller
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd

; The uninstaller runs as a copy in the temporary folder (NSIS's own, or the quiet uninstall's),
; which deletes the installed one as any other file; the copy goes when Windows next starts. Run
; where it is (_?= given by hand), it cannot delete its own running file: Windows deletes it then,
; and the exit code says that a restart is needed.
Function un.RemoveUninstaller
  StrCpy $0 "$INSTDIR\uninstall.exe"
  ${If} $EXEPATH != $0
    Delete $0
    ${If} ${FileExists} "$TEMP\${UNINSTALLER_COPY}"
    ${AndIf} $EXEPATH == "$TEMP\${UNINSTALLER_COPY}"
      Delete /REBOOTOK $EXEPATH
      SetRebootFlag false  ; a file of the temporary folder: nothing of Tavolune waits for it
    ${EndIf}
  ${Else}
    Delete /REBOOTOK $0
    RMDir /REBOOTOK "$INSTDIR"
    SetErrorLevel 3010  ; ERROR_SUCCESS_REBOOT_REQUIRED
  ${EndIf}
FunctionEnd

; Off unless the user ticks it; a silent uninstall keeps the name.
Section /o "un.Also remove the name Tavolune greets you with" SectionUninstallName
  DeleteRegKey HKCU "${SETTINGS_KEY}"
SectionEnd
