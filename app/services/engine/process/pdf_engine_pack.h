#pragma once
// The engine process's side of the packer: every parse of a PDF by qpdf's library runs here,
// under the process's limits, never in the program. Runs on the worker; throws what qpdf or a
// refused input throws (std::exception), and std::bad_alloc when the process's memory runs out.

#include "services/engine/wire/pack_plan.h"
#include "state/regular_file.h"

#include <QByteArray>
#include <QList>

#include <memory>
#include <optional>
#include <vector>

namespace tovrin::engine_pack {

// A file to copy pages from, opened by the program, with the password the user gave for it.
struct Input {
  std::unique_ptr<RegularFile> file;
  std::optional<QByteArray> password;
};

// `pdf` packed; protected as `protectedLike` is (its encryption, passwords and permissions) when
// one is given and it is protected. An annotation's /Parent that names an object it does not
// belong to (as the engine's page copy leaves them) is dropped.
QByteArray pack(const QByteArray& pdf, std::optional<Input> protectedLike = std::nullopt);
PdfPacker::Assembled assemble(std::vector<Input> inputs, const QList<PdfPacker::PageOf>& pages,
                              const PdfPacker::Keep& keep);
// Throws unless `pdf` reads as a PDF of exactly `expected` pages, each of them a page; a
// protected one is read with `password`.
void checkPages(const QByteArray& pdf, int expected, std::optional<QByteArray> password = std::nullopt);
// The same for a file the program wrote, read where it lies.
void checkPages(std::unique_ptr<RegularFile> file, int expected, std::optional<QByteArray> password = std::nullopt);

}  // namespace tovrin::engine_pack
