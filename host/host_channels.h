#pragma once
// The host's ends of the two channels it shares with the app.
#include <QString>

#include "ocr_bridge.h"

namespace tovrin::host {

// "tovrin/open_files": answers "refreshAssociations"; every other method is not implemented.
void registerOpenFilesChannel();
// "tovrin/ocr": "recognize" through the recogniser (see handleOcrMethodCall).
void registerOcrChannel(OcrRecognizer recognizer);
// Sends one forwarded path to the app as "open", without waiting; an empty path is not sent.
void sendOpenFileToApp(const QString& path);

}  // namespace tovrin::host
