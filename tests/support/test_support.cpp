#include "test_support.h"

namespace tovrin::test {

QString fixturePath(const QString& name) {
  return QStringLiteral(TOVRIN_SOURCE_DIR "/tests/fixtures/") + name;
}

}  // namespace tovrin::test
