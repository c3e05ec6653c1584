; Korvane installer, built by tools/windows/build.sh with Debian's makensis:
;   makensis -DVERSION=x.y.z -DSTAGE=<staged folder> -DUNINSTALL_LIST=<file> -DOUTFILE=<setup.exe>
; The program keeps korvane.db, backups\ and its log beside the executable, so it is
; installed per user into a folder the player may write to, without administrator rights.
; 64-bit like the program it installs, so a Wine without its 32-bit half runs it too.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user

!define APP "Korvane"
!define UNINST_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Korvane"

Name "${APP} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Korvane"
InstallDirRegKey HKCU "Software\Korvane" "InstallDir"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "Korvane"
  SetOutPath "$INSTDIR"
  File /r "${STAGE}\*.*"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  WriteRegStr HKCU "Software\Korvane" "InstallDir" "$INSTDIR"
  WriteRegStr HKCU "${UNINST_KEY}" "DisplayName" "${APP}"
  WriteRegStr HKCU "${UNINST_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINST_KEY}" "Publisher" "Korvane"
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

Section "Uninstall"
  ; Only the files this installer put there; the player's data stays unless asked.
!include "${UNINSTALL_LIST}"
  Delete "$INSTDIR\uninstall.exe"
  MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 \
    "Удалить и ваши данные (korvane.db, резервные копии, журнал)?$\r$\nAlso remove your data (korvane.db, backups, log)?" \
    /SD IDNO IDNO keep_data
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
  DeleteRegKey HKCU "${UNINST_KEY}"
  DeleteRegKey HKCU "Software\Korvane"
SectionEnd
