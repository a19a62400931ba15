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
// A member's whole base name as base_key holds it: what follows the last
// '/' or '\' of its whole name, ASCII letters in lower case.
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
// Runs SQL that returns no rows; false (the problem recorded) when it fails.
bool CatalogueExec(Catalogue& cat, const char* sql);

// Bytes as a stored text: each byte b as the character U+00bb, in UTF-8.
void StoredText(std::string_view bytes, std::string& out);
// Binds bytes as a stored text: each byte b as the character U+00bb, the
// JSON form's texts, so every name comes back exactly and ASCII reads as
// itself. buffer holds the converted text until the statement has run.
int BindStoredText(sqlite3_stmt* st, int column, std::string_view bytes, std::string& buffer);
// The bytes of a stored text, into out.
void StoredTextBytes(const unsigned char* text, int size, std::string& out);

// The statements of a run, prepared once for all its archives.
bool PrepareCatalogueStatements(Catalogue& cat);
void FinalizeCatalogueStatements(Catalogue& cat);
// Binds what reads this run's archives to the lookup.
bool BindCatalogueReader(Catalogue& cat, std::string_view reader);
