// The catalogue's schema: the tables of its first version, then one step for
// each version after it. A new catalogue is made by the first version's text
// and every step in order, an older one brought up to date by the steps it
// lacks, so both end with the same tables.
#include <sqlite3.h>

#include "catalogue/catalogue_sql.h"

// Version 1: the collection as its last run found it.
const char* const kCatalogueTables = R"(
CREATE TABLE runs (
  id INTEGER PRIMARY KEY,
  started TEXT NOT NULL,
  finished TEXT,
  path_list TEXT NOT NULL,
  reader TEXT NOT NULL,
  new INTEGER NOT NULL DEFAULT 0,
  changed INTEGER NOT NULL DEFAULT 0,
  removed INTEGER NOT NULL DEFAULT 0,
  unchanged INTEGER NOT NULL DEFAULT 0,
  read_again INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE directories (
  line INTEGER PRIMARY KEY,
  dir TEXT NOT NULL,
  files INTEGER NOT NULL,
  original INTEGER NOT NULL,
  packed INTEGER NOT NULL
);
CREATE TABLE archives (
  id INTEGER PRIMARY KEY,
  host_path TEXT NOT NULL UNIQUE,
  size INTEGER NOT NULL,
  mtime_ns INTEGER NOT NULL,
  device INTEGER NOT NULL,
  inode INTEGER NOT NULL,
  line INTEGER NOT NULL,
  type INTEGER NOT NULL,
  reason TEXT,
  entries INTEGER NOT NULL,
  original INTEGER NOT NULL,
  packed INTEGER NOT NULL,
  first_run INTEGER NOT NULL REFERENCES runs(id),
  read_run INTEGER NOT NULL REFERENCES runs(id),
  read_again INTEGER NOT NULL
);
CREATE TABLE members (
  archive INTEGER NOT NULL REFERENCES archives(id),
  seq INTEGER NOT NULL,
  record TEXT NOT NULL,
  kind INTEGER NOT NULL,
  name TEXT NOT NULL COLLATE NOCASE,
  path TEXT NOT NULL,
  extra TEXT NOT NULL,
  comment TEXT NOT NULL,
  full_name TEXT NOT NULL,
  full_comment TEXT NOT NULL,
  original_size INTEGER NOT NULL,
  packed_size INTEGER NOT NULL,
  date_time INTEGER NOT NULL,
  stamp TEXT NOT NULL,
  crc INTEGER NOT NULL,
  attr INTEGER NOT NULL,
  header_pos INTEGER NOT NULL,
  record_len INTEGER NOT NULL,
  internal_attr INTEGER NOT NULL,
  flags INTEGER NOT NULL,
  method INTEGER,
  host_os INTEGER,
  PRIMARY KEY (archive, seq)
) WITHOUT ROWID;
)";

// Version 2: the keeper's history. An archive is present, absent (its area
// was offline or could not be searched) or removed (its area was searched
// and it was not there), state_run the run since which it is so; a removed
// archive keeps its row and loses its members. Its host path is unique
// among the archives not removed, its change time joins the change test,
// dir is the path-list line it was found under (as Talvorn.dat shows it).
// A move keeps the archive's row and is written down in moves. Each member
// gets its whole base name in ASCII lower case, base_key, for searches by
// name; the 12-character name index goes. The directories keep their
// entries and archives, the runs their moves, absent archives and members.
// Member rows keep their identity, (archive, seq), through every step.
const char* const kCatalogueStep2 = R"(
CREATE TABLE archives_2 (
  id INTEGER PRIMARY KEY,
  host_path TEXT NOT NULL,
  size INTEGER NOT NULL,
  mtime_ns INTEGER NOT NULL,
  ctime_ns INTEGER NOT NULL,
  device INTEGER NOT NULL,
  inode INTEGER NOT NULL,
  line INTEGER NOT NULL,
  dir TEXT NOT NULL,
  type INTEGER NOT NULL,
  reason TEXT,
  entries INTEGER NOT NULL,
  original INTEGER NOT NULL,
  packed INTEGER NOT NULL,
  first_run INTEGER NOT NULL REFERENCES runs(id),
  read_run INTEGER NOT NULL REFERENCES runs(id),
  read_again INTEGER NOT NULL,
  state TEXT NOT NULL DEFAULT 'present' CHECK (state IN ('present', 'absent', 'removed')),
  state_run INTEGER REFERENCES runs(id)
);
INSERT INTO archives_2 (id, host_path, size, mtime_ns, ctime_ns, device, inode, line, dir, type, reason, entries,
                        original, packed, first_run, read_run, read_again)
  SELECT id, host_path, size, mtime_ns, 0, device, inode, line,
         coalesce((SELECT d.dir FROM directories d WHERE d.line = archives.line), ''), type, reason, entries,
         original, packed, first_run, read_run, read_again FROM archives;
DROP TABLE archives;
ALTER TABLE archives_2 RENAME TO archives;
CREATE UNIQUE INDEX archives_path ON archives(host_path) WHERE state <> 'removed';
CREATE INDEX archives_file ON archives(device, inode);
CREATE TABLE moves (
  archive INTEGER NOT NULL REFERENCES archives(id),
  run INTEGER NOT NULL REFERENCES runs(id),
  from_path TEXT NOT NULL,
  to_path TEXT NOT NULL
);
CREATE INDEX moves_run ON moves(run);
DROP INDEX IF EXISTS members_name;
DROP INDEX IF EXISTS members_crc_size;
ALTER TABLE members ADD COLUMN base_key TEXT NOT NULL DEFAULT '';
UPDATE members SET base_key = talvorn_base_key(full_name);
ALTER TABLE directories ADD COLUMN entries INTEGER NOT NULL DEFAULT 0;
ALTER TABLE directories ADD COLUMN archives INTEGER NOT NULL DEFAULT 0;
ALTER TABLE runs ADD COLUMN moved INTEGER NOT NULL DEFAULT 0;
ALTER TABLE runs ADD COLUMN absent INTEGER NOT NULL DEFAULT 0;
ALTER TABLE runs ADD COLUMN members INTEGER;
PRAGMA user_version = 2;
)";

// Each member's last test result and each archive's last test
// (catalogue_tests.h), kept while the archive stays as it was read. The
// member indexes go, to be made again at the end of the run, as after
// every step.
const char* const kCatalogueStep3 = R"(
DROP INDEX IF EXISTS members_base;
DROP INDEX IF EXISTS members_crc_size;
CREATE TABLE archive_tests (
  archive INTEGER PRIMARY KEY REFERENCES archives(id),
  read_run INTEGER NOT NULL,
  run INTEGER NOT NULL REFERENCES runs(id),
  tested TEXT NOT NULL,
  members INTEGER NOT NULL,
  ok INTEGER NOT NULL,
  bad INTEGER NOT NULL,
  not_tested INTEGER NOT NULL,
  decoded INTEGER NOT NULL,
  result TEXT NOT NULL,
  damage TEXT NOT NULL
);
CREATE TABLE member_tests (
  archive INTEGER NOT NULL REFERENCES archives(id),
  seq INTEGER NOT NULL,
  result TEXT NOT NULL,
  detail TEXT NOT NULL,
  PRIMARY KEY (archive, seq)
) WITHOUT ROWID;
PRAGMA user_version = 3;
)";

const char* const kCatalogueSteps[] = {kCatalogueStep2, kCatalogueStep3};
const int kCatalogueStepCount = sizeof kCatalogueSteps / sizeof kCatalogueSteps[0];

// The keys of the searches by member: every index but the lookups' is made
// after the records are in.
const char* const kCatalogueIndexes = R"(
CREATE INDEX members_base ON members(base_key);
CREATE INDEX members_crc_size ON members(crc, original_size, archive);
)";

const char* const kCatalogueIndexDrops = "DROP INDEX members_base; DROP INDEX members_crc_size;";

std::string_view BaseName(std::string_view fullName) {
    const std::size_t cut = fullName.find_last_of("/\\");
    if (cut != std::string_view::npos) fullName.remove_prefix(cut + 1);
    return fullName;
}

void BaseKey(std::string_view fullName, std::string& out) {
    out.assign(BaseName(fullName));
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

namespace {

// talvorn_base_key(full_name): what step 2 fills base_key with, the stored
// text's own bytes (a byte past ASCII is two in UTF-8, neither a separator).
void BaseKeyFunction(sqlite3_context* context, int /*argc*/, sqlite3_value** argv) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    std::string key;
    if (text != nullptr) BaseKey(std::string_view(text, static_cast<std::size_t>(sqlite3_value_bytes(argv[0]))), key);
    sqlite3_result_text(context, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
}

}  // namespace

bool BringSchemaUpToDate(Catalogue& cat, int version) {
    int rc = sqlite3_create_function(cat.Db, "talvorn_base_key", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                     BaseKeyFunction, nullptr, nullptr);
    if (rc != SQLITE_OK) return CatalogueFailSql(cat, rc, "bringing its schema up to date");
    for (int step = version; step < 1 + kCatalogueStepCount; ++step) {
        if (!CatalogueExec(cat, kCatalogueSteps[step - 1])) return false;
        // The member indexes are made again at the end of the run.
        cat.IndexesDeferred = true;
    }
    return true;
}
