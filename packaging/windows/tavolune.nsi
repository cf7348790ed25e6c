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
;
; One installation of Tavolune, whichever installer made it: where the Windows Installer package
; (MSI) has installed Tavolune, found by its UpgradeCode, the setup program refuses (exit code
; 1638) and says to remove that first, as the MSI refuses where this program has installed it.
; Neither takes the other over: an MSI installed by a deployment tool is the tool's to remove, or
; it would put it back; and Windows Installer keeps its own record of what it installed.
;
; A running Tavolune is ended first: the saver loses nothing, an open Settings dialog is asked to
; be closed (in silent mode it is closed without storing). Every file is written beside the one
; it replaces and all are put in place together: a file that cannot be written or replaced (the
; saver, the uninstaller, the licence, the Start-menu entry) fails the run (exit code 2) with the
; installed version's files and registry as they were. A version older than the installed one is
; refused (exit code 1638) unless /ALLOWDOWNGRADE is given.
;
; No DLL from the folder this program runs in (a downloads folder, the uninstaller's temporary
; one): NSIS's own start code calls SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32) where
; Windows has it (and loads the DLLs it needs by full path elsewhere), before any DLL is loaded by
; name; this script names every other DLL it calls by its full path in the system folder.
;
; makensis -DVERSION=X.Y -DVERSION_QUAD=X.Y.0.0 -DDISPLAY_VERSION=X.Y.0 -DUPGRADE_CODE={...}
;          -DPUBLISHER=... -DCOPYRIGHT=... -DSCR=tavolune.scr -DICON=tavolune.ico
;          -DWELCOME_BITMAP=welcome.bmp -DLICENSE=LICENSE.txt -DWHATS_NEW=whats-new.txt
;          -DOUTFILE=setup.exe [-DSIGN_UNINSTALLER=command] tavolune.nsi
; DISPLAY_VERSION is what Programs and Features shows, in the MSI's form; UPGRADE_CODE the MSI's.
; LICENSE (ASCII) and WHATS_NEW (UTF-8 with a byte-order mark) are text with CRLF line endings; the
; release makes WHATS_NEW from NEWS.md.
; SIGN_UNINSTALLER is run on the uninstaller as makensis writes it, with the file's path in place
; of %1, so that the uninstaller inside the setup program is signed too.

!ifndef VERSION | VERSION_QUAD | DISPLAY_VERSION | UPGRADE_CODE | PUBLISHER | COPYRIGHT | SCR | ICON | WELCOME_BITMAP | LICENSE | WHATS_NEW | OUTFILE
  !error "VERSION, VERSION_QUAD, DISPLAY_VERSION, UPGRADE_CODE, PUBLISHER, COPYRIGHT, SCR, ICON, WELCOME_BITMAP, LICENSE, WHATS_NEW and OUTFILE must be defined"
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
!define SPI_SETSCREENSAVEACTIVE 17
; SPIF_UPDATEINIFILE | SPIF_SENDCHANGE: store it and tell the running programs.
!define SPIF_STORE_AND_TELL 3
; The program's window classes (platform/win32/): the saver's and the Settings dialog's.
!define SAVER_CLASS "TavoluneSaverWindow"
!define DIALOG_CLASS "TavoluneSettingsDialog"
; Exit codes besides NSIS's own (0 done, 1 cancelled, 2 failed).
!define ERROR_PRODUCT_VERSION 1638  ; a newer version is installed, or the MSI's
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
; The MIT licence asks for no acceptance: a page to read, with Next.
!define MUI_PAGE_HEADER_TEXT "Licence"
!define MUI_PAGE_HEADER_SUBTEXT "Tavolune is free software under the MIT licence."
!define MUI_LICENSEPAGE_TEXT_TOP "Setup puts this text into the Tavolune folder as LICENSE.txt."
!define MUI_LICENSEPAGE_TEXT_BOTTOM "Click Next to continue."
!define MUI_LICENSEPAGE_BUTTON "$(^NextBtn)"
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
  ; One installation: none of the MSI's. By full path: msi.dll is no KnownDLL.
  System::Call '$SYSDIR\msi.dll::MsiEnumRelatedProductsW(w "${UPGRADE_CODE}", i 0, i 0, w .r1) i .r0'
  ${If} $0 = 0
    StrCpy $2 ""
    System::Call '$SYSDIR\msi.dll::MsiGetProductInfoW(w r1, w "VersionString", w .r2, *i ${NSIS_MAX_STRLEN}) i'
    MessageBox MB_ICONSTOP|MB_OK "Tavolune $2 is installed by its Windows Installer package (MSI). Setup leaves it as it is: Tavolune is installed once, by one installer.$\r$\n$\r$\nTo install Tavolune with this program, remove that one first (Programs and Features, or msiexec /x $1); to upgrade it, install the package of version ${VERSION}." /SD IDOK
    SetErrorLevel ${ERROR_PRODUCT_VERSION}
    Quit
  ${EndIf}
  ; A downgrade only when asked for.
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "DisplayVersion"
  ${If} $0 != ""
    ${VersionCompare} "$0" "${DISPLAY_VERSION}" $1
    ${GetParameters} $2
    ClearErrors
    ${GetOptions} "$2" "/ALLOWDOWNGRADE" $3
    ${If} $1 = 1
    ${AndIf} ${Errors}
      MessageBox MB_ICONSTOP|MB_OK "Tavolune $0 is installed, which is newer than ${DISPLAY_VERSION}. Setup leaves it as it is.$\r$\n$\r$\nTo install ${VERSION} over it all the same, run Setup with /ALLOWDOWNGRADE." /SD IDOK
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
  ; Each new file beside the one it replaces: a file that cannot be written fails the run before
  ; anything of the installed version has changed.
  Call RemoveStagedFiles
  SetOutPath $SaverFolder
  ClearErrors
  File "/oname=tavolune.scr.new" "${SCR}"
  ${If} ${Errors}
    Call RemoveStagedFiles
    !insertmacro FAIL "Setup could not write $SaverFolder\tavolune.scr.new. Setup has changed nothing."
  ${EndIf}
  CreateDirectory $INSTDIR
  SetOutPath $INSTDIR
  ClearErrors
  File "/oname=LICENSE.txt.new" "${LICENSE}"
  ${If} ${Errors}
    Call RemoveStagedFiles
    !insertmacro FAIL "Setup could not write $INSTDIR\LICENSE.txt.new. Setup has changed nothing."
  ${EndIf}
  ClearErrors
  WriteUninstaller "$INSTDIR\uninstall.exe.new"
  ${If} ${Errors}
    Call RemoveStagedFiles
    !insertmacro FAIL "Setup could not write $INSTDIR\uninstall.exe.new. Setup has changed nothing."
  ${EndIf}

  ; Windows' own Settings button passes "/c:" and a window handle, which the program does not
  ; take: this entry is how a user opens the dialog that stores the name. It names the same file in
  ; every version: written before the files change.
  SetShellVarContext all
  SetOutPath $SaverFolder
  StrCpy $R7 ""  ; 1 when the entry was there before
  ${If} ${FileExists} "$SMPROGRAMS\${SHORTCUT}"
    StrCpy $R7 1
  ${EndIf}
  ClearErrors
  CreateShortcut "$SMPROGRAMS\${SHORTCUT}" "$SaverFolder\tavolune.scr" "/c" \
    "$SaverFolder\tavolune.scr" 0 SW_SHOWNORMAL "" "Enter the name the Tavolune screen saver greets"
  ${If} ${Errors}
    SetShellVarContext current
    Call RemoveStagedFiles
    !insertmacro FAIL "Setup could not write $SMPROGRAMS\${SHORTCUT}. Setup has changed nothing."
  ${EndIf}
  SetShellVarContext current

  ; The installed files out of the way, then the new ones in their place; any that cannot be moved
  ; (a program holds it open) puts the others back as they were.
  Call ReplaceFiles
  ${If} $0 != ""
    Call RemoveNewShortcut
    !insertmacro FAIL "Setup could not replace $0 (Windows error $1): a program has it open. Setup has changed nothing; close that program and run Setup again."
  ${EndIf}

  ; The version last: a key that could not be written all through still names the version before.
  ClearErrors
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$SaverFolder\tavolune.scr,0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  ; A deployment tool runs this and reads its exit code, so it must return when the uninstall has
  ; ended. Without _?=, NSIS runs the uninstaller as a copy in the temporary folder and returns at
  ; once. Here it runs where it is installed, in a folder only administrators may write (_?= names
  ; it), and no copy is made: cmd.exe waits for it, then deletes the uninstaller and its folder,
  ; which a running program cannot do for itself, and returns the uninstaller's exit code. After a
  ; failure (2) Tavolune stays installed, its uninstaller too. ("if not errorlevel 1", not "&&":
  ; Wine's cmd.exe runs what follows "&&" after a GUI program that failed.)
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" \
    '"$SYSDIR\cmd.exe" /d /c ""$INSTDIR\uninstall.exe" /S _?=$INSTDIR& if not errorlevel 1 (del /f /q "$INSTDIR\uninstall.exe"& rd "$INSTDIR")"'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ; In KiB, as Programs and Features shows it: the saver, the uninstaller and the licence.
  ${GetSize} "$SaverFolder" "/M=tavolune.scr /S=0B /G=0" $0 $1 $2
  ${GetSize} "$INSTDIR" "/M=uninstall.exe /S=0B /G=0" $3 $1 $2
  IntOp $0 $0 + $3
  ${GetSize} "$INSTDIR" "/M=LICENSE.txt /S=0B /G=0" $3 $1 $2
  IntOp $0 $0 + $3
  IntOp $0 $0 + 1023
  IntOp $0 $0 / 1024
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${DISPLAY_VERSION}"
  ${If} ${Errors}
    Call RestoreReplacedFiles
    Call RemoveNewShortcut
    !insertmacro FAIL "Setup could not write the Programs and Features entry (${UNINSTALL_KEY}). Setup has put the files back as they were."
  ${EndIf}
  Call RemoveReplacedFiles
SectionEnd

; After a failure: the Start-menu entry goes again if this run made it, and the install folder if
; this run made it and it is empty.
Function RemoveNewShortcut
  ${If} $R7 == ""
    SetShellVarContext all
    Delete "$SMPROGRAMS\${SHORTCUT}"
    SetShellVarContext current
  ${EndIf}
  RMDir $INSTDIR
FunctionEnd

; The files the setup program installs: the saver, the licence and the uninstaller. Each is
; written as NAME.new; the installed one is moved to NAME.old while the new one takes its place.
!macro FOR_EACH_FILE macro
  !insertmacro ${macro} "$SaverFolder\tavolune.scr"
  !insertmacro ${macro} "$INSTDIR\LICENSE.txt"
  !insertmacro ${macro} "$INSTDIR\uninstall.exe"
!macroend

!macro REMOVE_STAGED path
  Delete "${path}.new"
  Delete "${path}.old"
!macroend
Function RemoveStagedFiles
  !insertmacro FOR_EACH_FILE REMOVE_STAGED
FunctionEnd

; Moves the installed file aside, unless the run failed already ($0 names the file that failed).
!macro MOVE_ASIDE path
  ${If} $0 == ""
  ${AndIf} ${FileExists} "${path}"
    ; MOVEFILE_REPLACE_EXISTING
    System::Call 'kernel32::MoveFileExW(w "${path}", w "${path}.old", i 1) i .r2 ?e'
    Pop $1
    ${If} $2 = 0
      StrCpy $0 "${path}"
    ${EndIf}
  ${EndIf}
!macroend
!macro MOVE_IN path
  ${If} $0 == ""
    System::Call 'kernel32::MoveFileExW(w "${path}.new", w "${path}", i 1) i .r2 ?e'
    Pop $1
    ${If} $2 = 0
      StrCpy $0 "${path}"
    ${EndIf}
  ${EndIf}
!macroend
; Sets $0 to "" when every new file is in place, else to the file that could not be moved (and $1
; to Windows' error), with the installed files put back as they were.
Function ReplaceFiles
  StrCpy $0 ""
  !insertmacro FOR_EACH_FILE MOVE_ASIDE
  !insertmacro FOR_EACH_FILE MOVE_IN
  ${If} $0 != ""
    Push $0
    Push $1
    Call RestoreReplacedFiles
    Pop $1
    Pop $0
  ${EndIf}
FunctionEnd

; The installed files back in their places, and the new ones gone.
!macro RESTORE path
  ${If} ${FileExists} "${path}.old"
    ; Moved aside: back in its place, over the new one if that was moved in.
    System::Call 'kernel32::MoveFileExW(w "${path}.old", w "${path}", i 1) i'
  ${ElseIfNot} ${FileExists} "${path}.new"
    ; Moved in where there was none: gone again.
    Delete "${path}"
  ${EndIf}
  Delete "${path}.new"
!macroend
Function RestoreReplacedFiles
  !insertmacro FOR_EACH_FILE RESTORE
FunctionEnd

!macro REMOVE_OLD path
  Delete "${path}.old"
!macroend
Function RemoveReplacedFiles
  !insertmacro FOR_EACH_FILE REMOVE_OLD
FunctionEnd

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

; Run from Programs and Features (no _?=), the uninstaller is NSIS's copy of itself in the
; temporary folder, which deletes the installed one as any other file. Run where it is installed
; (_?=, as the quiet uninstall does), it cannot delete its own running file: it leaves that and its
; folder to the program that started it and waited for it (the quiet uninstall's cmd.exe).
Function un.RemoveUninstaller
  Delete "$INSTDIR\LICENSE.txt"
  ${If} $EXEPATH != "$INSTDIR\uninstall.exe"
    Delete "$INSTDIR\uninstall.exe"
  ${EndIf}
FunctionEnd

; Off unless the user ticks it; a silent uninstall keeps the name.
Section /o "un.Also remove the name Tavolune greets you with" SectionUninstallName
  DeleteRegKey HKCU "${SETTINGS_KEY}"
SectionEnd
