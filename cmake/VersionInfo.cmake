# Version information of the system's own deliverables, carried inside each built file.
#
# Windows kept it in a version resource; here every deliverable named in the table below gets a
# section ".qv_version_info" written at build time, which CVersionInfo reads from the file:
#
#   line 1      the translation, language and code page in hexadecimal ("040904e4")
#   then        one "Name=Value" line per string value
#
# A file without the section has no version information.

set(QV_COMPANY_NAME "Vandrel")
set(QV_VERSION_TRANSLATION "040904e4")  # US English, Windows code page 1252

# target | version (FileVersion and ProductVersion) | description. The product name is the target's.
# A version the system reports elsewhere as digits (the segmentation library's 10155, the
# integration interface's 40010) is the same number here; the others start at 1.0.0.0.
set(QV_VERSION_TABLE
  "QVIntegrationDLL|4.0.0.10|Fingerprint capture integration library"
  "zlqQRMmain|1.0.0.0|Identity-verification service client"
  "VandrelSlapScan|2.0.0.0|Slap enrolment bridge"
  "VQT_Segment|1.0.1.55|Slap segmentation library"
  "WX_SDK|1.0.0.0|Slap-scanner SDK"
  "LumeriSDKInterface|1.0.0.0|Single-finger sensor interface"
  "LUMERI_SDK|1.0.0.0|Single-finger sensor SDK"
  "KPT100|1.0.0.0|Single-finger sensor command library"
  "KPT_Tlrs232|1.0.0.0|Single-finger sensor serial transport"
  "PicSqueeze|1.0.0.0|Sensor image decompressor"
  "KPT_RazerUzaziz|1.0.0.0|Single-finger sensor firmware loader"
)

# Adds the section to every deliverable of the table that this build defines. Called once, after
# every folder has been added.
function(qv_embed_version_info)
  foreach(entry IN LISTS QV_VERSION_TABLE)
    string(REPLACE "|" ";" fields "${entry}")
    list(GET fields 0 target)
    list(GET fields 1 version)
    list(GET fields 2 description)
    if(NOT TARGET ${target})
      continue()
    endif()
    set(text "${QV_VERSION_TRANSLATION}\\n")
    string(APPEND text "CompanyName=${QV_COMPANY_NAME}\\n")
    string(APPEND text "ProductName=${target}\\n")
    string(APPEND text "ProductVersion=${version}\\n")
    string(APPEND text "FileVersion=${version}\\n")
    string(APPEND text "FileDescription=${description}\\n")
    set(source ${CMAKE_BINARY_DIR}/version_info/${target}_version_info.cpp)
    file(CONFIGURE OUTPUT ${source} CONTENT
"// Written by the build from cmake/VersionInfo.cmake.
__attribute__((used, section(\".qv_version_info\"))) static const char kVersionInfo[] = \"@text@\";
" @ONLY)
    target_sources(${target} PRIVATE ${source})
  endforeach()
endfunction()
