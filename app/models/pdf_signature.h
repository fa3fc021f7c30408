#pragma once
#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

#include "models/record_json.h"

namespace tovrin {

// One placed signature picture.
struct PdfSignature {
  QString id;
  int pageNumber = 1;
  double left = 0;
  double top = 0;
  double right = 0;
  double bottom = 0;
  QByteArray png;  // Base64 in storage
  QString signer = QStringLiteral("Signed");
  QDateTime signedAt;
  double opacity = 1;
  double contrast = 1.12;
  bool showCaption = false;

  struct Changes {
    std::optional<double> left{};
    std::optional<double> top{};
    std::optional<double> right{};
    std::optional<double> bottom{};
    std::optional<double> opacity{};
    std::optional<double> contrast{};
  };
  PdfSignature copyWith(const Changes& changes) const;

  // dd/MM/year of signedAt in local time, such as "05/03/2026".
  QString dateLabel() const;
  // "Signed by <signer> · <dateLabel>".
  QString caption() const;

  Json toJson() const;
  static PdfSignature fromJson(const Json& json);
};

}  // namespace tovrin
