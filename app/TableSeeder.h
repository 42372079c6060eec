// Builds the register's three tables in a directory and fills them from the
// code lists: every list is read and checked before a table is made, each
// table is created with its columns and indexes, loaded row by row, and
// closed with the database, so its files are flushed when this returns.
//
// It works on a directory that nothing else uses (the data directory's
// staging directory), through a database component of its own.
#pragma once

#include <functional>
#include <string>

#include "app/CodeLists.h"

namespace morvint {

// The text of a table's list; the shipped ones by default.
using ListSource = std::function<std::string(const TableLayout&)>;

// Raises ECodeListError for a faulty list (naming the list and the line,
// also for a row the table refuses) and the engine's error otherwise.
void SeedTables(const std::string& Directory, const ListSource& Lists = ShippedListText);

}  // namespace morvint
