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

QByteArray pack(const QByteArray& pdf);
PdfPacker::Assembled assemble(std::vector<Input> inputs, const QList<PdfPacker::PageOf>& pages,
                              const PdfPacker::Keep& keep);
// Throws unless `pdf` reads as a PDF of exactly `expected` pages, each of them a page.
void checkPages(const QByteArray& pdf, int expected);

}  // namespace tovrin::engine_pack
