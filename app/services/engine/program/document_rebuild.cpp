/*
 * Turns a document's recipe into the messages that recreate it in one slot, and records each
 * attempt in slot.rebuilt before anything is sent. Answers come back through callbacks that look
 * the slot up again by its number, because it may have ended meanwhile. A document built from
 * pages recurses into its sources and reuses copies already usable there.
 */
#include "services/engine/program/document_rebuild.h"

#include "services/engine/program/pool_messages.h"

namespace tovrin::engine_pool {

using namespace engine_wire;

namespace {

// Sends what rebuilds `recipe` there under `id`.
void rebuild(PoolState& state, Slot& slot, const std::shared_ptr<const Recipe>& recipe, int id) {
  // Marked at this generation before sending; a callback that later finds no entry for the id does
  // nothing.
  slot.rebuilt[id] = Rebuilt(recipe->generation);
  const int slotNumber = slot.number;
  // A file rebuilt is counted as it claims: the same bytes claim the same count.
  const auto breaks = [&state, slotNumber, id, count = recipe->claimedPages](Outcome& o) {
    Slot* s = state.slotAt(slotNumber);
    if (!s) return;
    auto it = s->rebuilt.find(id);
    if (it == s->rebuilt.end()) return;
    QString broken;
    if (o.thrown || o.failure != Failure::none) {
      broken = o.error.isEmpty() ? QString::fromLatin1(kClosed) : o.error;
    } else if (count >= 0 && !o.payload.isEmpty()) {
      try {
        Reader r(o.payload);
        const OpenAnswer answer = readOpenAnswer(r);
        if (!answer.opened) {
          broken = QStringLiteral("PdfException: ") +
                   (answer.refused.isEmpty() ? QStringLiteral("The file could not be opened again.") : answer.refused);
        } else if (answer.claimed != count) {
          broken = QStringLiteral("PdfException: The file has changed since it was opened.");
        }
      } catch (const WireError&) {
        // A payload that does not parse goes to endSender, and the copy is marked broken.
        endSender(state, o);
        broken = QString::fromLatin1(kDoesNotRead);
      }
    }
    if (!broken.isEmpty()) it->second.broken = broken;
    // Only an answer without failure clears rebuildEnds; a thrown outcome leaves it, even when it
    // carries no message.
    if (broken.isEmpty() && !o.thrown) {
      if (auto d = state.document(id)) d->rebuildEnds = 0;
    }
  };
  // What answers no open leaves nothing to read.
  const auto made = [breaks](Outcome& o) {
    // Empty and JPEG documents and replaces answer with nothing the open check reads, so the
    // payload is emptied and only failures mark the copy broken.
    o.payload = QByteArray();
    breaks(o);
  };
  switch (recipe->kind) {
    case Recipe::Kind::file:
      sendInternal(state, slot,
                   openMessage(state.nextRequest(), id, SizesAtOpen::none, recipe->withPassword, recipe->password),
                   {recipe->file->native()}, breaks, Kind::open, id);
      return;
    case Recipe::Kind::empty:
      sendInternal(state, slot, messageOf(Kind::createEmpty, state.nextRequest(), DocumentRequest{id}), {}, made);
      return;
    case Recipe::Kind::jpeg:
      sendInternal(state, slot, jpegMessage(state.nextRequest(), id, *recipe), {}, made, Kind::fromJpeg, id);
      return;
    case Recipe::Kind::pages: {
      // The sources first: documents open there that were made this way, else made for this.
      std::vector<int> temporary;
      // One entry per distinct source recipe: the id that holds it in this slot, and its
      // generation.
      std::map<const Recipe*, std::pair<int, int>> sources;
      for (const Recipe::Part& part : recipe->parts) {
        if (sources.count(part.source.get())) continue;
        std::pair<int, int> at{0, part.source->generation};
        for (const auto& [otherId, weak] : state.documents) {
          auto other = weak.lock();
          if (other && !other->closed && other->recipe == part.source &&
              rebuiltUsable(slot, *other, part.source->generation)) {
            at.first = otherId;
            break;
          }
        }
        // No usable copy in this slot: a fresh id is rebuilt from the source's own recipe,
        // recursively, and closed after the replace.
        if (!at.first) {
          at.first = state.nextId();
          temporary.push_back(at.first);
          rebuild(state, slot, part.source, at.first);
        }
        sources[part.source.get()] = at;
      }
      // Sent after every source's rebuild, then the replace that fills it from them.
      sendInternal(state, slot, messageOf(Kind::createEmpty, state.nextRequest(), DocumentRequest{id}), {}, {});
      ReplaceRequest request{id, recipe->generation, {}};
      for (const Recipe::Part& part : recipe->parts) {
        const auto& at = sources[part.source.get()];
        request.pages.push_back({at.first, at.second, part.index});
      }
      sendInternal(state, slot, messageOf(Kind::replace, state.nextRequest(), request), {}, made, Kind::replace, id);
      for (int temp : temporary) {
        slot.rebuilt.erase(temp);
        sendInternal(state, slot, closeMessage(state.nextRequest(), temp), {}, {});
      }
      slot.rebuilt[id] = Rebuilt(recipe->generation);
      return;
    }
  }
}

}  // namespace

// True only for a copy of exactly this generation, with no replace under way and no failure
// recorded.
bool rebuiltUsable(const Slot& slot, const Document& d, int generation) {
  auto it = slot.rebuilt.find(d.id);
  return it != slot.rebuilt.end() && it->second.generation == generation && !it->second.replacing &&
         it->second.broken.isEmpty();
}

bool ensureRebuilt(PoolState& state, Slot& slot, Document& d) {
  Q_ASSERT(state.lockedHere());
  auto it = slot.rebuilt.find(d.id);
  // A broken copy of the current generation is not tried again and gives false; a copy that is
  // mid-replace or of another generation is rebuilt afresh.
  if (it != slot.rebuilt.end() && it->second.generation == d.recipe->generation) {
    if (!it->second.broken.isEmpty()) return false;
    if (!it->second.replacing) return true;
  }
  rebuild(state, slot, d.recipe, d.id);
  return true;
}

QByteArray jpegMessage(quint64 request, int id, const Recipe& recipe) {
  return messageOf(Kind::fromJpeg, request, JpegRequest{id, recipe.width, recipe.height, recipe.turns, recipe.jpeg});
}

}  // namespace tovrin::engine_pool
