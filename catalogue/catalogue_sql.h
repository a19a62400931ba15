// What the catalogue's two halves share: the schema, its version, and the
// helpers that turn SQLite results into the catalogue's problems.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "catalogue/catalogue.h"

// "Tlvn": what PRAGMA application_id says in every Talvorn catalogue.
constexpr std::int32_t kCatalogueApplicationId = 0x546C766E;
// The schema this program writes; PRAGMA user_version holds it.
constexpr int kCatalogueSchemaVersion = 3;

// The tables of the first version, and the steps from each version to the
// next (catalogue_schema.cpp).
extern const char* const kCatalogueTables;
// Brings a catalogue of the given version (1 for one just made from
// kCatalogueTables) to kCatalogueSchemaVersion, inside the run's transaction.
bool BringSchemaUpToDate(Catalogue& cat, int version);
// A member's whole base name: what follows the last '/' or '\' of its whole
// name.
std::string_view BaseName(std::string_view fullName);
// The base name as base_key holds it, ASCII letters in lower case.
void BaseKey(std::string_view fullName, std::string& out);
// The indexes for the keeper's queries, and their removal. A new catalogue
// makes them once its records are in, and so does a run that rewrites many
// archives: sorting all the keys at once costs less than keeping the indexes
// up row by row once they no longer fit the page cache.
extern const char* const kCatalogueIndexes;
extern const char* const kCatalogueIndexDrops;
// Drops the indexes for the rest of the run when the member rows it writes
// and deletes (changes more) have become too many for keeping them up.
bool DeferIndexesIfWorth(Catalogue& cat, std::int64_t changes);

// Records a problem (the first one wins) and returns false.
bool CatalogueFail(Catalogue& cat, CatalogueProblem problem, std::string detail);
// Records the problem that an SQLite result code stands for; what names
// the step that failed. Returns false.
bool CatalogueFailSql(Catalogue& cat, int rc, std::string_view what);
// The same with the host's error and SQLite's words as they were when it
// failed (on another thread, or before later calls).
bool CatalogueFailSqlAs(Catalogue& cat, int rc, std::string_view what, int err, const std::string& words);
// Runs SQL that returns no rows; false (the problem recorded) when it fails.
bool CatalogueExec(Catalogue& cat, const char* sql);

// Bytes as a stored text: each byte b as the character U+00bb, in UTF-8.
void StoredText(std::string_view bytes, std::string& out);
// The same appended to out; lowerAscii lowers ASCII letters (a base_key).
void AppendStoredText(std::string_view bytes, std::string& out, bool lowerAscii = false);
// Binds bytes as a stored text: each byte b as the character U+00bb, the
// JSON form's texts, so every name comes back exactly and ASCII reads as
// itself. buffer holds the converted text until the statement has run.
int BindStoredText(sqlite3_stmt* st, int column, std::string_view bytes, std::string& buffer);
// The bytes of a stored text, into out.
void StoredTextBytes(const unsigned char* text, int size, std::string& out);

// The statements of a run, prepared once for all its archives.
bool PrepareCatalogueStatements(Catalogue& cat);
void FinalizeCatalogueStatements(Catalogue& cat);
// The run's member and archive rows are stored in batches, by a thread
// beside the walk when there is a core for it (catalogue_store.cpp), from
// the first row handed over: a run that reads no archive starts none.
// Stores what is still waiting and ends the thread (nothing stored when the
// run is being undone: the thread ends after its batch in hand).
void StopCatalogueStorer(Catalogue& cat);
// Before any statement of its own on the connection: every row handed over
// so far is stored, and the thread takes no batch until the next is handed
// over. False (the problem recorded) when a row could not be stored.
bool HoldCatalogueConnection(Catalogue& cat);
// A member row, or an archive row (its numbers in the archives' column
// order: id, size, mtime_ns, ctime_ns, device, inode, line, type, entries,
// original, packed, first_run, read_run, read_again), handed over.
bool QueueCatalogueMember(Catalogue& cat, const CatalogueMember& m);
bool QueueCatalogueArchive(Catalogue& cat, std::string_view hostPath, std::string_view dir, std::string_view reason,
                           bool hasReason, const std::int64_t (&numbers)[14]);
// A path-list line's summary (numbers: line, files, original, packed,
// entries, archives), or a line found offline (dir alone), handed over.
bool QueueCatalogueLine(Catalogue& cat, bool offline, std::string_view dir, const std::int64_t (&numbers)[6]);
// In a new catalogue: true when hostPath may be one this run has looked up
// (a hash of it seen); remember also makes it one.
bool CataloguePathSeen(Catalogue& cat, std::string_view hostPath, bool remember);
// Binds what reads this run's archives to the lookup.
bool BindCatalogueReader(Catalogue& cat, std::string_view reader);
