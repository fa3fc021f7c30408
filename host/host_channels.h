#pragma once
// The host's ends of the two channels it shares with the app.
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>

#include "ocr_bridge.h"

namespace tovrin::host {

// Tells the desktop that the file associations changed; its failures are the host's to swallow.
using AssociationRefresh = std::function<QCoro::Task<>()>;

// "tovrin/open_files": answers "refreshAssociations" once `refresh` (when given) has run, with
// success whatever it met; every other method is not implemented.
void registerOpenFilesChannel(AssociationRefresh refresh = {});
// "tovrin/ocr": "recognize" through the recogniser and, with a pixel recogniser,
// "recognizePixels" (see handleOcrMethodCall).
void registerOcrChannel(OcrRecognizer recognizer, OcrPixelRecognizer pixelRecognizer = {});
// Sends one forwarded path to the app as "open", without waiting; an empty path is not sent.
void sendOpenFileToApp(const QString& path);

}  // namespace tovrin::host
