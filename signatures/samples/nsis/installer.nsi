; The smallest installer: one tiny file. build.sh picks the compressor, solid or not, the
; character set and the target with -D.
!ifndef COMPRESSOR
!define COMPRESSOR zlib
!endif
!ifdef TARGET
Target ${TARGET}
!endif
!ifdef SOLID
SetCompressor /SOLID ${COMPRESSOR}
!else
SetCompressor ${COMPRESSOR}
!endif
Name "Hello"
OutFile "${OUTFILE}"
InstallDir "$TEMP\Hello"
RequestExecutionLevel user
Section
  SetOutPath "$INSTDIR"
  File "payload.txt"
SectionEnd
