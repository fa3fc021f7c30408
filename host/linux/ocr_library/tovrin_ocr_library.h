#pragma once
// The plain C face of the library that holds Tesseract. The program loads it on the first OCR
// request only: Tesseract and the libraries it brings (about thirty) would otherwise load, and
// run their start-up code, before every start of the program.

extern "C" {

enum TovrinOcrStatus {
  kTovrinOcrDone = 0,
  kTovrinOcrNoLanguageData = 1,  // Tesseract found no English data
  kTovrinOcrFailed = 2,          // *text holds the reason, or is null
};

// Recognises 24-bit RGB pixels at dpi (0: unknown) with the English data under dataPath (null:
// Tesseract's installed data). On kTovrinOcrDone *text is the UTF-8 text (possibly null); free it
// with tovrin_ocr_free. Nothing is thrown.
typedef int (*TovrinOcrRecognize)(const unsigned char* rgb, int width, int height, int bytesPerLine, int dpi,
                                  const char* dataPath, char** text);
typedef void (*TovrinOcrFree)(char* text);

}

inline constexpr const char* kTovrinOcrLibrary = "libtovrin_ocr.so";
inline constexpr const char* kTovrinOcrRecognizeSymbol = "tovrin_ocr_recognize";
inline constexpr const char* kTovrinOcrFreeSymbol = "tovrin_ocr_free";
