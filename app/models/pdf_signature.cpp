/*
 * Builds updated copies of a placed signature, formats its caption, and converts it to and from
 * JSON. The picture is stored as Base64 text, and the decoding defaults match the struct's own
 * defaults.
 */
#include "models/pdf_signature.h"

namespace tovrin {

// Only the box, opacity and contrast can change; the id, page, picture, signer and time are kept.
PdfSignature PdfSignature::copyWith(const Changes& c) const {
  PdfSignature copy = *this;
  if (c.left) copy.left = *c.left;
  if (c.top) copy.top = *c.top;
  if (c.right) copy.right = *c.right;
  if (c.bottom) copy.bottom = *c.bottom;
  if (c.opacity) copy.opacity = *c.opacity;
  if (c.contrast) copy.contrast = *c.contrast;
  return copy;
}

QString PdfSignature::dateLabel() const {
  const QDate date = signedAt.toLocalTime().date();
  // The day and month are zero-padded to two digits; the year is written as it is.
  return QStringLiteral("%1/%2/%3")
      .arg(date.day(), 2, 10, QLatin1Char('0'))
      .arg(date.month(), 2, 10, QLatin1Char('0'))
      .arg(date.year());
}

QString PdfSignature::caption() const {
  return QStringLiteral("Signed by ") + signer + QStringLiteral(" \u00B7 ") + dateLabel();
}

Json PdfSignature::toJson() const {
  Json json = Json::object();
  json["id"] = recordjson::text(id);
  json["pageNumber"] = pageNumber;
  recordjson::writeBox(json, *this);
  json["png"] = png.toBase64().toStdString();
  json["signer"] = recordjson::text(signer);
  json["signedAt"] = recordjson::text(recordjson::formatTime(signedAt));
  json["opacity"] = opacity;
  json["contrast"] = contrast;
  json["showCaption"] = showCaption;
  return json;
}

PdfSignature PdfSignature::fromJson(const Json& json) {
  using namespace recordjson;
  object(json, "signature");
  PdfSignature signature;
  signature.id = requiredString(json, "id");
  signature.pageNumber = requiredInt32(json, "pageNumber");
  readBox(json, signature);
  const QString png = optionalString(json, "png", QString());
  // A missing, null or empty png leaves the picture empty instead of failing.
  if (!png.isEmpty()) {
    // With AbortOnBase64DecodingErrors, any invalid input makes the result false rather than
    // giving partly decoded bytes.
    auto decoded = QByteArray::fromBase64Encoding(png.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // toLatin1 would turn non-Latin-1 characters into '?', which Base64 rejects anyway.
    if (!decoded) throw RecordDecodeError("Stored record: \"png\" is not valid Base64");
    signature.png = *decoded;
  }
  signature.signer = optionalString(json, "signer", QStringLiteral("Signed"));
  // A missing or unreadable time counts as the moment of decoding.
  signature.signedAt = optionalTime(json, "signedAt", QDateTime::currentDateTime());
  signature.opacity = optionalReal(json, "opacity", 1);
  signature.contrast = optionalReal(json, "contrast", 1.12);
  signature.showCaption = optionalFlag(json, "showCaption", false);
  return signature;
}

}  // namespace tovrin
