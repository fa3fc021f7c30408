/*
 * Keeps the reader's commands in a vector searched by id, so each id has at most one entry.
 * trigger checks the enabled rule against a fresh snapshot, then runs a copy of the action.
 */
#include "screens/reader_commands.h"

#include <algorithm>

namespace tovrin {

// An existing entry for the id is overwritten in place and keeps its position in the list.
void ReaderCommandTable::add(ReaderCommandId id, ReaderCommand::Run run, ReaderCommand::Rule enabled) {
  auto it = std::find_if(commands_.begin(), commands_.end(), [id](const ReaderCommand& c) { return c.id == id; });
  ReaderCommand entry{id, std::move(run), std::move(enabled)};
  if (it != commands_.end())
    *it = std::move(entry);
  else
    commands_.push_back(std::move(entry));
}

void ReaderCommandTable::add(ReaderCommandId id, std::function<void()> run, ReaderCommand::Rule enabled) {
  add(id, ReaderCommand::Run([run = std::move(run)](const QVariant&) { run(); }), std::move(enabled));
}

const ReaderCommand* ReaderCommandTable::find(ReaderCommandId id) const {
  auto it = std::find_if(commands_.begin(), commands_.end(), [id](const ReaderCommand& c) { return c.id == id; });
  return it == commands_.end() ? nullptr : &*it;
}

bool ReaderCommandTable::enabled(ReaderCommandId id, const ReaderCommandState& state) const {
  const ReaderCommand* c = find(id);
  // A command needs an action; an empty rule counts as enabled.
  return c && c->run && (!c->enabled || c->enabled(state));
}

bool ReaderCommandTable::trigger(ReaderCommandId id, const QVariant& argument) const {
  if (!enabled(id, snapshot())) return false;
  // A copy: the command may replace the table's entries while it runs.
  const ReaderCommand::Run run = find(id)->run;
  run(argument);
  return true;
}

}  // namespace tovrin
