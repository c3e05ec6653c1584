; Korvane installer, built by tools/windows/build.sh with Debian's makensis:
;   makensis -DVERSION=x.y.z -DSTAGE=<staged folder> -DUNINSTALL_LIST=<file> -DOUTFILE=<setup.exe>
;            -DICON=<app.ico> -DLICENCE_RU=<file> -DLICENCE_EN=<file> [-DSIGN=<command>]
; The program keeps korvane.db, backups\ and its log beside the executable, so it is
; installed per user into a folder the player may write to, without administrator rights.
; 64-bit like the program it installs, so a Wine without its 32-bit half runs it too.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user

!include "MUI2.nsh"

!define APP "Korvane"
!define UNINST_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Korvane"

Name "${APP} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Korvane"
InstallDirRegKey HKCU "Software\Korvane" "InstallDir"

!ifdef SIGN
; The uninstaller is written inside makensis, so it is signed there; the setup file itself is
; signed by build.sh once makensis is done.
!uninstfinalize '${SIGN} "%1"' = 0
!endif

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_LANGDLL_REGISTRY_ROOT HKCU
!define MUI_LANGDLL_REGISTRY_KEY "Software\Korvane"
!define MUI_LANGDLL_REGISTRY_VALUENAME "InstallerLanguage"
!define MUI_FINISHPAGE_RUN "$INSTDIR\korvane.exe"
!define MUI_FINISHPAGE_RUN_TEXT "$(RUN_TEXT)"

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_LICENSE "$(LICENCE_FILE)"
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

; The first one is the default where the system's language is neither.
!insertmacro MUI_LANGUAGE "Russian"
!insertmacro MUI_LANGUAGE "English"

LicenseLangString LICENCE_FILE ${LANG_RUSSIAN} "${LICENCE_RU}"
LicenseLangString LICENCE_FILE ${LANG_ENGLISH} "${LICENCE_EN}"
LangString RUN_TEXT ${LANG_RUSSIAN} "Запустить Korvane"
LangString RUN_TEXT ${LANG_ENGLISH} "Run Korvane"
LangString SEC_MAIN ${LANG_RUSSIAN} "Korvane (обязательно)"
LangString SEC_MAIN ${LANG_ENGLISH} "Korvane (required)"
LangString SEC_DESKTOP ${LANG_RUSSIAN} "Ярлык на рабочем столе"
LangString SEC_DESKTOP ${LANG_ENGLISH} "Desktop shortcut"
LangString DESC_MAIN ${LANG_RUSSIAN} "Программа, Korvane Lite и ярлыки в меню «Пуск»."
LangString DESC_MAIN ${LANG_ENGLISH} "The program, Korvane Lite and the Start menu entries."
LangString DESC_DESKTOP ${LANG_RUSSIAN} "Ярлык Korvane на рабочем столе."
LangString DESC_DESKTOP ${LANG_ENGLISH} "A Korvane shortcut on the desktop."
LangString CLOSE_FIRST ${LANG_RUSSIAN} "Korvane запущен из папки установки. Закройте программу (значок в трее → «Выход») и нажмите «Повтор»."
LangString CLOSE_FIRST ${LANG_ENGLISH} "Korvane is running from the install folder. Close it (tray icon → “Quit”) and press Retry."
LangString KEEP_DATA ${LANG_RUSSIAN} "Удалить и ваши данные (korvane.db, резервные копии, журнал)?"
LangString KEEP_DATA ${LANG_ENGLISH} "Also remove your data (korvane.db, backups, log)?"

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
!macro VERSION_KEYS LANG
  VIAddVersionKey /LANG=${LANG} "ProductName" "${APP}"
  VIAddVersionKey /LANG=${LANG} "ProductVersion" "${VERSION}"
  VIAddVersionKey /LANG=${LANG} "FileVersion" "${VERSION}"
  VIAddVersionKey /LANG=${LANG} "FileDescription" "${APP} ${VERSION} setup"
  VIAddVersionKey /LANG=${LANG} "CompanyName" "${HOLDER}"
  VIAddVersionKey /LANG=${LANG} "LegalCopyright" "© 2026 ${HOLDER}"
!macroend
!insertmacro VERSION_KEYS ${LANG_RUSSIAN}
!insertmacro VERSION_KEYS ${LANG_ENGLISH}

Function .onInit
  !insertmacro MUI_LANGDLL_DISPLAY
FunctionEnd

Function un.onInit
  !insertmacro MUI_UNGETLANGUAGE
FunctionEnd

; A program started from the install folder holds its files: Windows refuses to replace them,
; and the old files would be left half replaced. The running executable cannot be opened for
; writing, which is the test.
!macro WAIT_FOR_CLOSE EXE
  !define ID ${__LINE__}
  retry_${ID}:
    IfFileExists "$INSTDIR\${EXE}" 0 free_${ID}
    ClearErrors
    FileOpen $0 "$INSTDIR\${EXE}" a
    IfErrors 0 +4
      MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$(CLOSE_FIRST)" /SD IDCANCEL IDRETRY retry_${ID}
      SetErrorLevel 2
      Quit
    FileClose $0
  free_${ID}:
  !undef ID
!macroend

Section "!$(SEC_MAIN)" SEC_MAIN
  SectionIn RO
  !insertmacro WAIT_FOR_CLOSE "korvane.exe"
  !insertmacro WAIT_FOR_CLOSE "korvane-lite.exe"
  ; Over an older version: its own uninstaller removes exactly the files it installed, the
  ; ones this version no longer ships included, and keeps the player's data (silent: no).
  IfFileExists "$INSTDIR\uninstall.exe" 0 fresh
    ExecWait '"$INSTDIR\uninstall.exe" /S _?=$INSTDIR'
    Delete "$INSTDIR\uninstall.exe"
  fresh:
  SetOutPath "$INSTDIR"
  File /r "${STAGE}\*.*"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  WriteRegStr HKCU "Software\Korvane" "InstallDir" "$INSTDIR"
  WriteRegStr HKCU "${UNINST_KEY}" "DisplayName" "${APP}"
  WriteRegStr HKCU "${UNINST_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINST_KEY}" "Publisher" "${HOLDER}"
  WriteRegStr HKCU "${UNINST_KEY}" "DisplayIcon" "$INSTDIR\korvane.exe"
  WriteRegStr HKCU "${UNINST_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegDWORD HKCU "${UNINST_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINST_KEY}" "NoRepair" 1
  CreateDirectory "$SMPROGRAMS\Korvane"
  CreateShortcut "$SMPROGRAMS\Korvane\Korvane.lnk" "$INSTDIR\korvane.exe"
  CreateShortcut "$SMPROGRAMS\Korvane\Korvane Lite.lnk" "$INSTDIR\korvane-lite.exe"
  CreateShortcut "$SMPROGRAMS\Korvane\README.lnk" "$INSTDIR\README.txt"
  CreateShortcut "$SMPROGRAMS\Korvane\Uninstall Korvane.lnk" "$INSTDIR\uninstall.exe"
SectionEnd

Section "$(SEC_DESKTOP)" SEC_DESKTOP
  CreateShortcut "$DESKTOP\Korvane.lnk" "$INSTDIR\korvane.exe"
SectionEnd

!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SEC_MAIN} "$(DESC_MAIN)"
  !insertmacro MUI_DESCRIPTION_TEXT ${SEC_DESKTOP} "$(DESC_DESKTOP)"
!insertmacro MUI_FUNCTION_DESCRIPTION_END

Section "Uninstall"
  ; Only the files this installer put there; the player's data stays unless asked.
!include "${UNINSTALL_LIST}"
  Delete "$INSTDIR\uninstall.exe"
  MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 "$(KEEP_DATA)" /SD IDNO IDNO keep_data
    Delete "$INSTDIR\korvane.db"
    Delete "$INSTDIR\korvane.db-wal"
    Delete "$INSTDIR\korvane.db-shm"
    Delete "$INSTDIR\korvane.log*"
    RMDir /r "$INSTDIR\backups"
  keep_data:
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\Korvane\Korvane.lnk"
  Delete "$SMPROGRAMS\Korvane\Korvane Lite.lnk"
  Delete "$SMPROGRAMS\Korvane\README.lnk"
  Delete "$SMPROGRAMS\Korvane\Uninstall Korvane.lnk"
  RMDir "$SMPROGRAMS\Korvane"
  Delete "$DESKTOP\Korvane.lnk"
  DeleteRegKey HKCU "${UNINST_KEY}"
  DeleteRegKey HKCU "Software\Korvane"
SectionEnd
