// The texts of the component's codes and of the sequence-check library's codes.
#include <string>

#include "devices/TSequence.h"

namespace devices {

namespace {

// Turns a return code into the message a user reads. SequenceCodeText looks the code up in kTexts
// and needs no object, so it knows only the fixed text. GetErrorMessage starts from that text and,
// for the codes ShowsDetail picks, adds the object's DetailText, which a refused check has filled
// with the expected range. Because that detail changes with later calls, ask the object whose
// method failed, and ask before its next refusal. Nothing here changes the object.
struct CodeText {
  // The key of the lookup: negative for the component, 0 for success and positive for the library,
  // so the two sets of codes cannot collide.
  int code;
  // Points at a string literal, which lives as long as the program, so an entry owns nothing and
  // the table can be built at compile time.
  const char* text;
};

// The order of the rows is for reading only, because the lookup walks them from the top. Keep each
// code to one row: the first match wins and a second row would never be reached. A new
// SequenceCode needs a row here too, or it is reported as unknown. Trailing spaces in some texts
// are wanted, since the detail is joined on without a separator.
constexpr CodeText kTexts[] = {
    // the component's own codes
    {kSeqNoObject, "Sequencing object not created"},
    {kSeqException, "An exception occurred during execution "},
    {kSeqNullPointer, "A NULL pointer was provided"},
    {kSeqBadNumber, "Invalid finger/image number provided "},
    {kSeqBadStatus, "Invalid finger status provided"},
    {kSeqBadCutoff, "Invalid MatchCutoff provided (Expect 0 - 200000)"},
    {kSeqBadCentringMethod, "Invalid centering method provided (Expect 0 - 1)"},
    {kSeqBadCentringBox, "Invalid box values provided for centering (MIN cannot exceed MAX)"},
    {kSeqOutputTooSmall, "Too small output size provided"},
    {kSeqBadBuffer, "Invalid memory allocated to input buffer "},
    {kSeqBadAngle, "Invalid orientation angle provided (Expect -90 - 90)"},
    {kSeqBadAngleSpan, "Invalid angle span provided (Expect 0 - 180)"},
    {kSeqBadIncrement, "Invalid increment provided (Expect 1 - 10)"},
    {kSeqBadClassificationMethod, "Invalid classification method provided (Expect 0 - 1)"},
    {kSeqEmptyPatternFolder, "Empty patern data directory provided"},
    {kSeqNotLoaded, "Finger/Image not currently loaded"},
    {kSeqPatternNotInitialised, "Finger pattern module not initialised"},
    {kSeqZeroDimensions, "Zero image dimensions found"},
    {kSeqVersionNull, "Get DLL version returned NULL pointer"},
    {kSeqVersionEmpty, "Get DLL version returned a ZERO length string"},
    {kSeqBadImageSource, "Invalid image source provided"},
    {kSeqBadWarningIndex, "Invalid warning index"},
    {kSeqNoWarnings, "No warnings exist"},
    // success and the library's errors
    {0, "Function completed successfully"},
    {3, "Error reading file"},
    {11, "Error opening file"},
    {20, "NULL pointer address"},
    {21, "NULL pointer provided"},
    {22, "Invalid finger type"},
    {23, "Invalid match cutoff"},
    {24, "Invalid rows value"},
    {25, "Invalid column value"},
    {26, "Invalid image format"},
    {27, "NULL file path provided"},
    {28, "NULL image buffer"},
    {29, "Invalid finger"},
    {30, "NULL match cutoff pointer"},
    {31, "NULL segmentation pointer"},
    {32, "NULL image pointer"},
    {33, "NULL quality pointer"},
    {35, "Invalid image source"},
    {40, "NULL match score pointer"},
    {41, "NULL match flag pointer"},
    {45, "NULL quality score pointer"},
    {46, "NULL quality bsize pointer"},
    {47, "NULL quality data pointer"},
    {48, "NULL quality dimension pointer"},
    {50, "Invalid image"},
    {55, "Invalid centre method"},
    {56, "NULL center method pointer"},
    {57, "NULL center box pointer"},
    {60, "Error setting finger data"},
    {61, "Finger not used"},
    {62, "Missing finger present"},
    {63, "Missing slap finger"},
    {64, "Invalid missing value"},
    {65, "NULL missing pointer"},
    {70, "Error on match status"},
    {AWSEQ_ERR_MATCH_SCORE, "Error on match score"},
    {72, "No encoding data"},
    {73, "No image data"},
    {74, "NULL encoding pointer"},
    {77, "Angle span out of range"},
    {78, "Invalid increment"},
    {79, "Minimum pixel out of range"},
    {80, "No quality data"},
    {81, "Poor quality image"},
    {89, "Invalid minutia data"},
    {AWSEQ_ERR_NO_MINUTIA, "No minutia data"},
    {91, "NULL number minutia pointer"},
    {92, "No core delta data"},
    {93, "NULL number core delta pointer"},
    {95, "NULL number digets pointer"},
    {96, "NULL angle pointer"},
    {97, "Invalid image angle"},
    {100, "Out of memory"},
    {110, "Empty image"},
    {200, "Invalid resolution provided"},
    {300, "Manual construction failed"},
    {301, "Manual construction:  To few points"},
    {302, "Manual construction:  No fingers"},
    {1001, "NULL image pointer"},
    // the pattern classifier's errors
    {2001, "Patern read bad network type"},
    {2002, "Patern read bad weights file"},
    {2003, "Patern bad height"},
    {2004, "Patern bad width"},
    {2005, "Patern segment bad height"},
    {2006, "Patern segment bad width"},
    {2007, "Patern bad dimension"},
    {2008, "Patern pseudo bad usage"},
    {2009, "Patern usage bad usage"},
    {2010, "ERR_AWPAT_FOPENNOCLOB_FILEEXISTS"},
    {2011, "ERR_AWPAT_FOPENCH_FILEOPENFAILED"},
    {2012, "Patern error reading sub matrix due to bad code"},
    {2013, "Patern error reading sub matrix due to bad file type"},
    {2014, "Patern error reading sub matrix due to bad memory allocation"},
    {2015, "Patern error reading sub matrix due to bad file read"},
    {2016, "Patern error reading sub matrix due to bad finish"},
    {2017, "Patern error reading sub matrix due to bad start"},
    {2018, "ERR_AWPAT_READDIMS_BADCODE"},
    {2019, "ERR_AWPAT_READDIMS_BADFILETYPE"},
    {2020, "ERR_AWPAT_READDIMS_BADFILEREAD"},
    {2021, "ERR_AWPAT_READDIMS_BADFILEOPEN"},
    {2022, "Patern error reading sub vector due to bad code"},
    {2023, "Patern error reading sub vector due to bad memmory allocation"},
    {2024, "Patern error reading sub vector due to expecting indices"},
    {2025, "Patern error reading sub vector due to bad file type"},
    {2026, "Patern error reading sub vector due to bad finish"},
    {2027, "Patern error reading sub vector due to bad start"},
    {2028, "ERR_AWPAT_CHECKCLSSTR_BADSTRINGVALUE"},
    {2029, "ERR_AWPAT_CHECKCLSSTR_BADSTRINGLENGTH"},
    {2030, "ERR_AWPAT_READPARAMS_BADPARAMNAME"},
    {2031, "ERR_AWPAT_INIT_BADTRANSFORMROWS"},
    {2032, "Patern error in finding BLOB - Max size exceeded"},
    {2033, "Patern error in finding BLOB - Bad out flag"},
    {2034, "Patern error in finding BLOB - Bad flag combo"},
    {2035, "Patern error in finding BLOB - Bad bounding box fit"},
    {2036, "Patern error in finding BLOB - Bad allocated flag"},
    {2037, "Patern error in finding BLOB - Bad erase flag"},
    {2038, "Patern error in finding BLOB - Bad connect flag"},
    {2039, "Patern error in finding BLOB - Scan off raster"},
    {2040, "Patern error odd FFT size"},
    {2041, "Patern error memory allocation failed"},
    {2042, "ERR_AWPAT_SYS_CALLOCFAILED "},
    {2043, "Patern system error finding BLOB - Memmory allocation failed"},
    {2044, "ERR_AWPAT_SYS_FINDBLOB_CALLOCFAILED"},
    {2045, "ERR_AWPAT_SYS_FINDBLOB_REALLOCFAILED"},
    {2046, "Patern system error memory allocation memory allocation failed"},
    {2047, "ERR_AWPAT_SYS_MLPSINGLE_MALLOCFAILED"},
    {2048, "ERR_AWPAT_SYS_READWTS_MALLOCFAILED"},
    // the library's warnings
    {10000, "Possible joined fingers"},
    {10001, "Possible dirty scanner"},
    {10002, "Slap construction required finger trimming"},
};

// The codes whose text is followed by the current detail.
bool ShowsDetail(int code) {
  // These codes cover more than one situation, so the fixed text alone does not say which range or
  // size was expected. A code added here takes whatever DetailText holds, so the methods returning
  // it should set the detail through Refuse; otherwise an earlier detail is shown.
  return code == kSeqException || code == kSeqBadNumber || code == kSeqBadBuffer || code == kSeqBadStatus;
}

}  // namespace

// Returns a string for every int and has no failing case, so callers may pass a library code on
// without testing it first. For example -1112 gives "Finger/Image not currently loaded", while
// 5000 has no row and gives "Unknown Aware return code (5000)".
std::string SequenceCodeText(int code) {
  // A linear walk is enough for a table of this size and spares the rows from having to be sorted.
  for (const CodeText& entry : kTexts) {
    // The literal is copied into a new string here, so the caller may change or extend the result,
    // as GetErrorMessage does, without touching the table.
    if (entry.code == code) return entry.text;
  }
  // Reached only after the whole table has been compared. The number is kept in the text because
  // it is then the only clue to what the library reported.
  return "Unknown Aware return code (" + std::to_string(code) + ")";
}

// Builds the full message in the caller's string, replacing what it held. The code need not be the
// last one returned, but the detail is the one stored at the moment of the call.
void TSequence::GetErrorMessage(int code, std::string* text) const {
  // A null target is ignored without a code, as the method returns void and has no way to report
  // it.
  if (text == nullptr) return;
  *text = SequenceCodeText(code);
  // After a finger number is refused with "(Expect 1 - 10)", code -1100 becomes "Invalid
  // finger/image number provided (Expect 1 - 10)". For other codes the stored detail may belong to
  // an earlier call, so it is left out.
  if (ShowsDetail(code)) *text += DetailText;
}

}  // namespace devices
