; The kit's Windows setup program, one per architecture. scripts/package-windows builds it from
; `cmake --install` of a Windows build and defines:
;   VERSION    the project's version          ARCH     x86_64 or i686
;   OUTFILE    the setup program to write      SIZE_KB  the installed size, for the uninstall entry
;   FILES      lines that install the staged tree, one File per file
;   UNFILES    lines that remove exactly those files and then their folders, deepest first
;   SERVICE    defined when the build has idreaderd.exe
; Command line: /S silent, /D=FOLDER (last, unquoted) the folder. Exit code 0 installed, 2 not.
Unicode true
ManifestDPIAware true
RequestExecutionLevel admin
SetCompressor /SOLID lzma

!include MUI2.nsh
!include LogicLib.nsh
!include x64.nsh
!include WordFunc.nsh

!define NAME "Orvik Kit"
!define PUBLISHER "Orvik Kit"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\OrvikKit"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!if "${ARCH}" == "x86_64"
  !define BITS "64-bit"
  !define DEFAULT_DIR "$PROGRAMFILES64\${NAME}"
!else if "${ARCH}" == "i686"
  !define BITS "32-bit"
  !define DEFAULT_DIR "$PROGRAMFILES\${NAME}"
!else
  !error "ARCH must be x86_64 or i686"
!endif

Name "${NAME} ${VERSION} (${BITS})"
OutFile "${OUTFILE}"
InstallDir "${DEFAULT_DIR}"
ShowInstDetails show
ShowUninstDetails show
VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 ProductName "${NAME}"
VIAddVersionKey /LANG=1033 ProductVersion "${VERSION}"
VIAddVersionKey /LANG=1033 FileVersion "${VERSION}"
VIAddVersionKey /LANG=1033 FileDescription "${NAME} ${VERSION} (${BITS}) setup"
VIAddVersionKey /LANG=1033 CompanyName "${PUBLISHER}"
VIAddVersionKey /LANG=1033 LegalCopyright "${PUBLISHER}"

!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!ifdef SERVICE
  ; Only when someone is at the screen: a silent install may run as another account (a
  ; deployment tool's), and the service belongs to the user's own session.
  !define MUI_FINISHPAGE_RUN "$INSTDIR\bin\idreaderd.exe"
  !define MUI_FINISHPAGE_RUN_TEXT "Start idreaderd now (it starts at every logon)"
!endif
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Var Log          ; the install log, written in the plug-ins folder and copied into $INSTDIR at the end
Var PreviousDir
Var PreviousVersion

; A line for the details window and the install log (UTF-16, as the folder may not be ASCII).
!macro Note text
  DetailPrint "${text}"
  FileWriteUTF16LE $Log "${text}$\r$\n"
!macroend

!macro UseRegView
  !if "${ARCH}" == "x86_64"
    SetRegView 64
  !endif
!macroend

Function .onInit
  !if "${ARCH}" == "x86_64"
    ${IfNot} ${RunningX64}
      MessageBox MB_ICONSTOP "This is the 64-bit ${NAME}, and this Windows is 32-bit: use the 32-bit setup." /SD IDOK
      SetErrorLevel 2
      Abort
    ${EndIf}
  !endif
  !insertmacro UseRegView
  ; An update goes where the kit already is, unless a folder was chosen with /D=.
  ReadRegStr $PreviousDir HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ReadRegStr $PreviousVersion HKLM "${UNINSTALL_KEY}" "DisplayVersion"
  ${If} $PreviousDir != ""
  ${AndIf} $INSTDIR == "${DEFAULT_DIR}"
    StrCpy $INSTDIR $PreviousDir
  ${EndIf}
FunctionEnd

Function .onInstFailed
  SetErrorLevel 2
FunctionEnd

; An installed kit is removed by its own uninstaller first, so that files the older version had
; and this one does not go too, and its running service lets go of its files.
Function RemovePrevious
  ${If} $PreviousDir == ""
    Return
  ${EndIf}
  ${VersionCompare} "$PreviousVersion" "${VERSION}" $0
  ${If} $0 == 0
    !insertmacro Note "${NAME} ${VERSION} is already installed in $PreviousDir: reinstalling it."
  ${ElseIf} $0 == 2
    !insertmacro Note "${NAME} $PreviousVersion is installed in $PreviousDir: updating it to ${VERSION}."
  ${Else}
    !insertmacro Note "${NAME} $PreviousVersion, a newer version, is installed in $PreviousDir: replacing it with ${VERSION}."
  ${EndIf}
  ${IfNot} ${FileExists} "$PreviousDir\uninstall.exe"
    !insertmacro Note "Its uninstaller is missing: installing over what is left of it."
    Return
  ${EndIf}
  ; Run in place (_?=) so that it finishes before the new files are written.
  ClearErrors
  ExecWait '"$PreviousDir\uninstall.exe" /S _?=$PreviousDir' $0
  ${If} ${Errors}
    !insertmacro Note "Its uninstaller could not be started: installing over it."
    Return
  ${EndIf}
  Delete "$PreviousDir\uninstall.exe"
  RMDir "$PreviousDir"
  ${If} $0 == 0
    !insertmacro Note "Removed ${NAME} $PreviousVersion (its running idreaderd of this session was stopped)."
  ${Else}
    !insertmacro Note "${NAME} $PreviousVersion was not removed completely (exit code $0): some of its files are in use."
  ${EndIf}
FunctionEnd

Section "${NAME}"
  !insertmacro UseRegView
  InitPluginsDir
  FileOpen $Log "$PLUGINSDIR\install.log" w
  FileWriteWord $Log 0xFEFF
  !insertmacro Note "${NAME} ${VERSION} (${BITS}) into $INSTDIR"
  Call RemovePrevious
  ; A kit from a setup that did not register itself (or an unzipped copy) may still run.
  ${If} ${FileExists} "$INSTDIR\bin\idreaderd.exe"
    nsExec::Exec '"$INSTDIR\bin\idreaderd.exe" --stop'
    Pop $0
  ${EndIf}

  !include "${FILES}"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${NAME} (${BITS})"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" ${SIZE_KB}
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  !insertmacro Note "Uninstall entry: HKLM\${UNINSTALL_KEY}"
  !ifdef SERVICE
    WriteRegStr HKLM "${RUN_KEY}" "idreaderd" '"$INSTDIR\bin\idreaderd.exe"'
    !insertmacro Note "idreaderd starts at every user's logon: HKLM\${RUN_KEY}, value idreaderd."
    ${If} ${Silent}
      !insertmacro Note "It is not started now: it starts at the next logon, or run $INSTDIR\bin\idreaderd.exe."
    ${EndIf}
  !endif
  !insertmacro Note "Installed ${NAME} ${VERSION} in $INSTDIR."
  FileClose $Log
  CopyFiles /SILENT "$PLUGINSDIR\install.log" "$INSTDIR\install.log"
SectionEnd

Function un.onInit
  !insertmacro UseRegView
FunctionEnd

Section "Uninstall"
  ; The service of this session holds its files open; other sessions' instances end at their logoff.
  ${If} ${FileExists} "$INSTDIR\bin\idreaderd.exe"
    nsExec::Exec '"$INSTDIR\bin\idreaderd.exe" --stop'
    Pop $0
    DetailPrint "Stopped idreaderd of this session (exit code $0)."
    ; The process may take a moment to let go of its program file.
    StrCpy $1 0
    ${Do}
      Delete "$INSTDIR\bin\idreaderd.exe"
      ${IfNot} ${FileExists} "$INSTDIR\bin\idreaderd.exe"
        ${Break}
      ${EndIf}
      IntOp $1 $1 + 1
      ${If} $1 >= 50
        ${Break}
      ${EndIf}
      Sleep 100
    ${Loop}
  ${EndIf}

  ; Only what this copy registered: another copy of the kit may have registered itself since.
  ReadRegStr $0 HKLM "${RUN_KEY}" "idreaderd"
  ${If} $0 == '"$INSTDIR\bin\idreaderd.exe"'
    DeleteRegValue HKLM "${RUN_KEY}" "idreaderd"
  ${EndIf}

  !include "${UNFILES}"
  Delete "$INSTDIR\install.log"
  Delete "$INSTDIR\uninstall.log"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"

  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 == "$INSTDIR"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
  ${EndIf}

  ; Run in place (_?=, by a setup that updates the kit) this program is still in the folder,
  ; which its caller removes.
  ${If} ${RebootFlag}
    DetailPrint "Some files are in use: Windows removes them at the next restart."
    SetErrorLevel 3010
  ${ElseIf} ${FileExists} "$INSTDIR\*.*"
  ${AndIf} $EXEDIR != $INSTDIR
    DetailPrint "Removed ${NAME}; $INSTDIR stays, as it holds files the kit did not install."
  ${Else}
    DetailPrint "Removed ${NAME} from $INSTDIR."
  ${EndIf}
  ; A silent removal has no window: what stays gets its reason written beside it.
  ${If} ${Silent}
  ${AndIf} ${FileExists} "$INSTDIR\*.*"
  ${AndIf} $EXEDIR != $INSTDIR
    FileOpen $1 "$INSTDIR\uninstall.log" w
    FileWriteWord $1 0xFEFF
    ${If} ${RebootFlag}
      FileWriteUTF16LE $1 "${NAME} ${VERSION} was removed; some of its files were in use and go at the next restart.$\r$\n"
    ${Else}
      FileWriteUTF16LE $1 "${NAME} ${VERSION} was removed; this folder stays, as it holds files the kit did not install.$\r$\n"
    ${EndIf}
    FileClose $1
  ${EndIf}
SectionEnd
