// SPDX-License-Identifier: MIT
#include "store/db.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <mutex>
#include <unordered_map>

#include "store/big_texts.h"
#include "store/clip_extras.h"
#include "store/clip_hashes.h"
#include "store/search.h"

namespace qf::host {

namespace {

constexpr int kBusyTimeoutMs = 5000;
// Free pages kept for the next inserts rather than given back (1 MiB).
constexpr int64_t kFreePagesKept = 256;
// A journal longer than this many pages (about 4 MiB, SQLite's own mark)
// after a passive checkpoint is started again from its beginning.
constexpr int64_t kJournalPagesKept = 1000;
// How long that restart waits for the copy or read in progress; past it the
// next checkpoint tries again, so a copy waits no longer than this behind it.
constexpr int kRestartWaitMs = 250;

// Each entry moves the schema from version i to i + 1. Never edit a shipped
// entry: add a new one. (The entries that fill an index keyed by -seq feed it
// their rows by seq, newest first, since they were shipped: FTS5 writes out
// what it holds whenever a rowid is not above the last one, and fed the
// other way it did so for every clip, which took 10 of the 11 s of processor
// time that 100,000 clips took. The same rows go in; only the order changed.)
constexpr std::array<std::string_view, 27> kMigrations = {
    R"sql(
CREATE TABLE clips (
  rowid INTEGER PRIMARY KEY AUTOINCREMENT,
  seq INTEGER NOT NULL,
  kind TEXT NOT NULL,
  text TEXT NOT NULL,
  head TEXT NOT NULL,
  hash INTEGER NOT NULL,
  files TEXT,
  concealed INTEGER NOT NULL DEFAULT 0,
  source TEXT NOT NULL DEFAULT '',
  origin TEXT NOT NULL DEFAULT '',
  width INTEGER NOT NULL DEFAULT 0,
  height INTEGER NOT NULL DEFAULT 0,
  size INTEGER NOT NULL,
  chars INTEGER NOT NULL,
  created_ms INTEGER NOT NULL,
  ts_ms INTEGER NOT NULL,
  used_ms INTEGER NOT NULL DEFAULT 0,
  copy_count INTEGER NOT NULL DEFAULT 1,
  use_count INTEGER NOT NULL DEFAULT 0,
  pinned INTEGER NOT NULL DEFAULT 0,
  burn INTEGER NOT NULL DEFAULT 0
);
CREATE UNIQUE INDEX clips_by_seq ON clips(seq);
CREATE INDEX clips_by_hash ON clips(hash);
CREATE INDEX clips_by_source ON clips(source);
CREATE INDEX clips_pinned ON clips(seq) WHERE pinned = 1;
CREATE INDEX clips_by_copies ON clips(copy_count, seq);
CREATE INDEX clips_by_use ON clips(used_ms, seq);
-- The index is keyed by seq, which a copy of the same content renews: the
-- index's own order is then newest-first, and a search can stop at a page.
CREATE VIRTUAL TABLE clips_fts USING fts5(
  head, text, content='clips', content_rowid='seq', tokenize='trigram', detail='column');
CREATE TRIGGER clips_fts_insert AFTER INSERT ON clips BEGIN
  INSERT INTO clips_fts(rowid, head, text) VALUES (new.seq, new.head, new.text);
END;
CREATE TRIGGER clips_fts_delete AFTER DELETE ON clips BEGIN
  INSERT INTO clips_fts(clips_fts, rowid, head, text) VALUES ('delete', old.seq, old.head, old.text);
END;
CREATE TRIGGER clips_fts_update AFTER UPDATE OF seq, head, text ON clips BEGIN
  INSERT INTO clips_fts(clips_fts, rowid, head, text) VALUES ('delete', old.seq, old.head, old.text);
  INSERT INTO clips_fts(rowid, head, text) VALUES (new.seq, new.head, new.text);
END;
CREATE TABLE labels (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  position INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE clip_labels (
  label_id INTEGER NOT NULL REFERENCES labels(id) ON DELETE CASCADE,
  clip_id INTEGER NOT NULL REFERENCES clips(rowid) ON DELETE CASCADE,
  PRIMARY KEY (label_id, clip_id)
) WITHOUT ROWID;
CREATE INDEX clip_labels_by_clip ON clip_labels(clip_id);
CREATE TABLE settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
) WITHOUT ROWID;
)sql",
    // The user's own combo per named shortcut and the shell's last report of it.
    R"sql(
CREATE TABLE hotkeys (
  action TEXT PRIMARY KEY,
  chosen TEXT,
  reported INTEGER NOT NULL DEFAULT 0,
  combo TEXT,
  problem TEXT
) WITHOUT ROWID;
)sql",
    // The nine clipboard slots and the paste stack. A stack item's place is
    // its order of collection (rising); the order of pasting is read from it.
    R"sql(
CREATE TABLE slots (
  slot INTEGER PRIMARY KEY,
  text TEXT NOT NULL,
  saved_ms INTEGER NOT NULL
);
CREATE TABLE stack_items (
  place INTEGER PRIMARY KEY,
  text TEXT NOT NULL,
  kind TEXT NOT NULL
);
CREATE TABLE stack_state (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  collecting INTEGER NOT NULL
);
)sql",
    // The snippet store (snippets.cpp). A keyword, when set, names one snippet.
    R"sql(
CREATE TABLE snippets (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  keyword TEXT NOT NULL DEFAULT '',
  waits_for_delimiter INTEGER NOT NULL DEFAULT 1,
  grp TEXT NOT NULL DEFAULT '',
  body TEXT NOT NULL,
  use_count INTEGER NOT NULL DEFAULT 0,
  created_ms INTEGER NOT NULL,
  updated_ms INTEGER NOT NULL
);
CREATE UNIQUE INDEX snippets_by_keyword ON snippets(keyword) WHERE keyword <> '';
)sql",
    // The lean layout. Each clip's text is stored once: its first line is
    // derived where it is needed. The program a copy came from is stored
    // once per program (apps), not once per clip. The trigram index covers
    // the text alone, keeps only which clips hold a trigram (detail none, no
    // sizes), and its tokenizer (qf_trigram) folds case and leaves out the
    // trigrams no search word can hold (across a blank or a NUL), so words
    // after a NUL are found. Texts over 64 KiB (kIndexedTextBytes) stay out
    // of it, because indexing grows with the text and a renewal (a new seq)
    // would index it again: a bitmap of their trigrams (qf_grams), keyed by
    // the clip's own id, narrows a search among them. The orders other than
    // by seq keep partial indexes of the few clips that lead them.
    R"sql(
DROP TRIGGER clips_fts_insert;
DROP TRIGGER clips_fts_delete;
DROP TRIGGER clips_fts_update;
DROP TABLE clips_fts;
DROP INDEX clips_by_source;
DROP INDEX clips_by_copies;
DROP INDEX clips_by_use;
CREATE TABLE apps (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  origin TEXT NOT NULL,
  UNIQUE (name, origin)
);
INSERT INTO apps(name, origin) SELECT DISTINCT source, origin FROM clips WHERE source <> '';
ALTER TABLE clips ADD COLUMN app INTEGER REFERENCES apps(id);
UPDATE clips SET app = (SELECT id FROM apps WHERE name = clips.source AND origin = clips.origin)
  WHERE source <> '';
ALTER TABLE clips DROP COLUMN head;
ALTER TABLE clips DROP COLUMN source;
ALTER TABLE clips DROP COLUMN origin;
-- A text's content hash keeps its low 32 bits, sign-extended (4 bytes a row
-- and a hash index entry instead of 8): it only finds the candidates, whose
-- texts are compared. A picture's hash is all that tells it apart: kept whole.
UPDATE clips SET hash = (hash & 4294967295) - ((hash & 2147483648) << 1) WHERE kind <> 'image';
CREATE INDEX clips_copied_again ON clips(copy_count, seq) WHERE copy_count > 1;
CREATE INDEX clips_used ON clips(used_ms, seq) WHERE used_ms > 0;
CREATE INDEX clips_big ON clips(seq) WHERE size > 65536;
CREATE VIRTUAL TABLE clips_fts USING fts5(
  text, content='', tokenize='qf_trigram', detail='none', columnsize=0);
INSERT INTO clips_fts(rowid, text) SELECT seq, text FROM clips WHERE size <= 65536;
CREATE TABLE clip_grams (
  clip INTEGER PRIMARY KEY REFERENCES clips(rowid) ON DELETE CASCADE,
  bits BLOB NOT NULL
);
INSERT INTO clip_grams(clip, bits) SELECT rowid, qf_grams(text) FROM clips WHERE size > 65536;
-- A new big clip's bitmap comes with its insert, made before the write
-- lock is taken; a big clip without one is searched by reading its text.
CREATE TRIGGER clips_index_insert AFTER INSERT ON clips WHEN new.size <= 65536 BEGIN
  INSERT INTO clips_fts(rowid, text) VALUES (new.seq, new.text);
END;
-- The triggers below read a text from the row itself, never as old.text or
-- new.text: SQLite loads a column a trigger names for every update of the
-- row, and a renewal of a 10 MB clip must not read its text again.
CREATE TRIGGER clips_index_delete BEFORE DELETE ON clips WHEN old.size <= 65536 BEGIN
  INSERT INTO clips_fts(clips_fts, rowid, text) SELECT 'delete', seq, text FROM clips WHERE rowid = old.rowid;
END;
CREATE TRIGGER clips_index_unlist BEFORE UPDATE OF seq, text, size ON clips WHEN old.size <= 65536 BEGIN
  INSERT INTO clips_fts(clips_fts, rowid, text) SELECT 'delete', seq, text FROM clips WHERE rowid = old.rowid;
END;
CREATE TRIGGER clips_index_list AFTER UPDATE OF seq, text, size ON clips WHEN new.size <= 65536 BEGIN
  INSERT INTO clips_fts(rowid, text) SELECT seq, text FROM clips WHERE rowid = new.rowid;
END;
-- A renewal changes seq only: a big clip's bitmap stays as it is.
CREATE TRIGGER clips_grams_update AFTER UPDATE OF text, size ON clips BEGIN
  DELETE FROM clip_grams WHERE clip = new.rowid;
  INSERT INTO clip_grams(clip, bits) SELECT rowid, qf_grams(text) FROM clips WHERE rowid = new.rowid AND size > 65536;
END;
)sql",
    // What the drawer keeps beside the history (drawer_support.cpp,
    // emoji.cpp): the recent searches, the recently used emoji, and the
    // clips a snippet was already offered for.
    R"sql(
-- `turn` counts up with each use, so the newest is the highest.
CREATE TABLE recent_searches (
  query TEXT PRIMARY KEY,
  turn INTEGER NOT NULL
) WITHOUT ROWID;
CREATE TABLE emoji_recents (
  glyph TEXT PRIMARY KEY,
  turn INTEGER NOT NULL
) WITHOUT ROWID;
CREATE TABLE snippet_offers (
  clip INTEGER PRIMARY KEY REFERENCES clips(rowid) ON DELETE CASCADE
);
)sql",
    // The searches the user saved from the filter panel (drawer_support.cpp),
    // an index of each program's clips for app: filters, and the search
    // index read again: its case folding became full folding
    // ("ß" reads "ss"), so texts indexed before would miss such words.
    R"sql(
-- app: filters walk a program's clips newest first.
CREATE INDEX clips_by_app ON clips(app, seq);
CREATE TABLE saved_searches (
  query TEXT PRIMARY KEY,
  turn INTEGER NOT NULL
) WITHOUT ROWID;
INSERT INTO clips_fts(clips_fts) VALUES ('delete-all');
INSERT INTO clips_fts(rowid, text) SELECT seq, text FROM clips WHERE size <= 65536;
UPDATE clip_grams SET bits = (SELECT qf_grams(c.text) FROM clips c WHERE c.rowid = clip_grams.clip);
)sql",
    // Picture text: a picture clip's recognised text is its clip text, so the
    // search finds it as any other; a clip listed here had its text reported
    // (pictureText), the other picture clips wait for it (picturesToRead),
    // newest first through their own partial index.
    R"sql(
CREATE TABLE pictures_read (
  clip INTEGER PRIMARY KEY REFERENCES clips(rowid) ON DELETE CASCADE
);
CREATE INDEX clips_pictures ON clips(seq) WHERE kind = 'image';
)sql",
    // Big texts leave their rows (big_texts.h): a renewal, a use or a pin
    // of a big clip then writes a few bytes, not its whole text again, and
    // a new one is written in parts. The row keeps an empty text and the
    // number of its body.
    R"sql(
CREATE TABLE clip_parts (
  body INTEGER NOT NULL,
  part INTEGER NOT NULL,
  text TEXT NOT NULL,
  PRIMARY KEY (body, part)
);
ALTER TABLE clips ADD COLUMN body INTEGER;
-- The bitmaps stay as they are while the texts move out of the rows; a text
-- replaced in its row later still gets its bitmap from there.
DROP TRIGGER clips_grams_update;
INSERT INTO clip_parts(body, part, text) SELECT rowid, 0, text FROM clips WHERE size > 65536 AND kind <> 'image';
UPDATE clips SET body = rowid, text = '' WHERE size > 65536 AND kind <> 'image';
CREATE INDEX clips_by_body ON clips(body) WHERE body IS NOT NULL;
CREATE TRIGGER clips_grams_update AFTER UPDATE OF text, size ON clips BEGIN
  DELETE FROM clip_grams WHERE clip = new.rowid;
  INSERT INTO clip_grams(clip, bits) SELECT rowid, qf_grams(text) FROM clips
    WHERE rowid = new.rowid AND size > 65536 AND body IS NULL;
END;
CREATE TRIGGER clips_body_delete AFTER DELETE ON clips WHEN old.body IS NOT NULL BEGIN
  DELETE FROM clip_parts WHERE body = old.body;
END;
)sql",
    // What lets a search whose filters or short words leave few clips check
    // only those, rather than every text (clips.cpp, CandidateSet): the
    // has: kinds of each text kept in its row, the kinds, the times, and the
    // characters and pairs of characters the texts ever held (search.h).
    R"sql(
-- Indexes on expressions only these searches write: an index on kind or
-- ts_ms itself would draw the planner away from better ones (the content
-- lookup by hash and kind took clips_by_kind and read every row).
CREATE INDEX clips_has ON clips(qf_has_bits(text)) WHERE size <= 65536;
CREATE INDEX clips_by_kind ON clips(kind || '');
CREATE INDEX clips_by_time ON clips(ts_ms + 0);
CREATE TABLE text_pairs (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  bits BLOB NOT NULL
);
INSERT INTO text_pairs(id, bits) SELECT 1, qf_pairs(text) FROM clips WHERE size <= 65536;
-- The row is written only when a text brings a pair it lacked.
CREATE TRIGGER clips_pairs_insert AFTER INSERT ON clips WHEN new.size <= 65536 BEGIN
  UPDATE text_pairs SET bits = more.bits
    FROM (SELECT qf_pairs_add(p.bits, c.text) AS bits FROM text_pairs p, clips c
          WHERE p.id = 1 AND c.rowid = new.rowid) AS more
    WHERE text_pairs.id = 1 AND more.bits IS NOT NULL;
END;
CREATE TRIGGER clips_pairs_update AFTER UPDATE OF text, size ON clips WHEN new.size <= 65536 BEGIN
  UPDATE text_pairs SET bits = more.bits
    FROM (SELECT qf_pairs_add(p.bits, c.text) AS bits FROM text_pairs p, clips c
          WHERE p.id = 1 AND c.rowid = new.rowid) AS more
    WHERE text_pairs.id = 1 AND more.bits IS NOT NULL;
END;
)sql",
    // Notes, as far as other windows hand them to the Notes window: a note
    // made elsewhere (a chart from a clip) waits in notes_pending until the
    // Notes page takes it (noteTakePending).
    R"sql(
CREATE TABLE notes (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  title TEXT NOT NULL,
  body TEXT NOT NULL,
  created_ms INTEGER NOT NULL,
  updated_ms INTEGER NOT NULL
);
CREATE TABLE notes_pending (
  note INTEGER PRIMARY KEY REFERENCES notes(id) ON DELETE CASCADE
);
)sql",
    // The search index made again: its tokens now end each stretch of a
    // text with its last two characters and its last one (search.cpp), so a
    // word of one or two characters is found through it; and it is keyed by
    // -seq, so that a newest-first search walks its doclists forwards (FTS5
    // walks one backwards a page at a time, through a buffer of its own, at
    // half the speed).
    R"sql(
DROP TRIGGER clips_index_insert;
DROP TRIGGER clips_index_delete;
DROP TRIGGER clips_index_unlist;
DROP TRIGGER clips_index_list;
INSERT INTO clips_fts(clips_fts) VALUES ('delete-all');
INSERT INTO clips_fts(rowid, text) SELECT -seq, text FROM clips WHERE size <= 65536 ORDER BY seq DESC;
CREATE TRIGGER clips_index_insert AFTER INSERT ON clips WHEN new.size <= 65536 BEGIN
  INSERT INTO clips_fts(rowid, text) VALUES (-new.seq, new.text);
END;
CREATE TRIGGER clips_index_delete BEFORE DELETE ON clips WHEN old.size <= 65536 BEGIN
  INSERT INTO clips_fts(clips_fts, rowid, text) SELECT 'delete', -seq, text FROM clips WHERE rowid = old.rowid;
END;
CREATE TRIGGER clips_index_unlist BEFORE UPDATE OF seq, text, size ON clips WHEN old.size <= 65536 BEGIN
  INSERT INTO clips_fts(clips_fts, rowid, text) SELECT 'delete', -seq, text FROM clips WHERE rowid = old.rowid;
END;
CREATE TRIGGER clips_index_list AFTER UPDATE OF seq, text, size ON clips WHEN new.size <= 65536 BEGIN
  INSERT INTO clips_fts(rowid, text) SELECT -seq, text FROM clips WHERE rowid = new.rowid;
END;
)sql",
    // The Vault: its key (sealed with the password), its lock state and its
    // sealed items. No value is ever kept in clear (docs/vault.md).
    R"sql(
CREATE TABLE vault_keys (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  public_key BLOB NOT NULL,
  wrapped_key BLOB NOT NULL,
  salt BLOB NOT NULL,
  scrypt_log_n INTEGER NOT NULL,
  device TEXT NOT NULL
);
CREATE TABLE vault_state (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  failures INTEGER NOT NULL DEFAULT 0,
  paused_until INTEGER NOT NULL DEFAULT 0,
  grace_seconds INTEGER NOT NULL DEFAULT 60,
  expiry_hours INTEGER NOT NULL DEFAULT 0
);
INSERT INTO vault_state(id) VALUES (1);
CREATE TABLE vault_items (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  kind TEXT NOT NULL CHECK (kind IN ('card', 'secret')),
  title TEXT NOT NULL DEFAULT '',
  ts INTEGER NOT NULL,
  source TEXT NOT NULL DEFAULT '',
  expires INTEGER,
  brand TEXT NOT NULL DEFAULT '',
  last4 TEXT NOT NULL DEFAULT '',
  fingerprint BLOB,
  device TEXT NOT NULL,
  sealed BLOB NOT NULL
);
CREATE INDEX vault_items_fingerprint ON vault_items(fingerprint);
)sql",
    // The notes store: a note's details, its revision (a save made from an
    // older one is refused), what the list shows without reading the body
    // (preview, task counts), a soft delete that an undo takes back whole,
    // tags, [[links]] by title, kept versions, and a search index (the
    // clips' tokenizer, over notes of up to 64 KiB; bigger ones are read).
    R"sql(
ALTER TABLE notes ADD COLUMN icon TEXT NOT NULL DEFAULT '';
ALTER TABLE notes ADD COLUMN favorite INTEGER NOT NULL DEFAULT 0;
ALTER TABLE notes ADD COLUMN pinned INTEGER NOT NULL DEFAULT 0;
ALTER TABLE notes ADD COLUMN revision INTEGER NOT NULL DEFAULT 1;
ALTER TABLE notes ADD COLUMN daily TEXT;
ALTER TABLE notes ADD COLUMN deleted_ms INTEGER;
ALTER TABLE notes ADD COLUMN version_ms INTEGER NOT NULL DEFAULT 0;
ALTER TABLE notes ADD COLUMN preview TEXT NOT NULL DEFAULT '';
ALTER TABLE notes ADD COLUMN open_tasks INTEGER NOT NULL DEFAULT 0;
ALTER TABLE notes ADD COLUMN done_tasks INTEGER NOT NULL DEFAULT 0;
ALTER TABLE notes ADD COLUMN size INTEGER NOT NULL DEFAULT 0;
CREATE INDEX notes_by_title ON notes(title COLLATE NOCASE) WHERE deleted_ms IS NULL;
CREATE INDEX notes_by_daily ON notes(daily) WHERE daily IS NOT NULL;
-- The list reads this index alone, never the pages of the notes' texts.
CREATE INDEX notes_listed ON notes(pinned, updated_ms, id, created_ms, title, icon, preview, favorite, open_tasks,
  done_tasks, daily, size, deleted_ms) WHERE deleted_ms IS NULL;
CREATE TABLE note_tags (
  note INTEGER NOT NULL REFERENCES notes(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  position INTEGER NOT NULL,
  PRIMARY KEY (note, name)
) WITHOUT ROWID;
CREATE INDEX note_tags_by_name ON note_tags(name);
CREATE TABLE note_links (
  note INTEGER NOT NULL REFERENCES notes(id) ON DELETE CASCADE,
  position INTEGER NOT NULL,
  target TEXT NOT NULL,
  PRIMARY KEY (note, position)
) WITHOUT ROWID;
CREATE INDEX note_links_by_target ON note_links(target COLLATE NOCASE);
CREATE TABLE note_versions (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  note INTEGER NOT NULL REFERENCES notes(id) ON DELETE CASCADE,
  title TEXT NOT NULL,
  body TEXT NOT NULL,
  saved_ms INTEGER NOT NULL
);
CREATE INDEX note_versions_by_note ON note_versions(note, id);
CREATE TABLE notes_sort (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  sort TEXT NOT NULL
);
CREATE VIRTUAL TABLE notes_fts USING fts5(text, content='', tokenize='qf_trigram', detail='none');
UPDATE notes SET size = length(CAST(body AS BLOB));
INSERT INTO notes_fts(rowid, text) SELECT id, title || char(10) || body FROM notes WHERE size <= 65536;
CREATE TRIGGER notes_fts_insert AFTER INSERT ON notes WHEN new.size <= 65536 BEGIN
  INSERT INTO notes_fts(rowid, text) VALUES (new.id, new.title || char(10) || new.body);
END;
CREATE TRIGGER notes_fts_delete BEFORE DELETE ON notes WHEN old.size <= 65536 BEGIN
  INSERT INTO notes_fts(notes_fts, rowid, text) VALUES ('delete', old.id, old.title || char(10) || old.body);
END;
CREATE TRIGGER notes_fts_unlist BEFORE UPDATE OF title, body, size ON notes WHEN old.size <= 65536 BEGIN
  INSERT INTO notes_fts(notes_fts, rowid, text) VALUES ('delete', old.id, old.title || char(10) || old.body);
END;
CREATE TRIGGER notes_fts_list AFTER UPDATE OF title, body, size ON notes WHEN new.size <= 65536 BEGIN
  INSERT INTO notes_fts(rowid, text) VALUES (new.id, new.title || char(10) || new.body);
END;
)sql",
    // The capture rules in their run order, each kept as the page sends it
    // (its JSON) beside its match count; the ready-made rules already added;
    // the deletes by hand per program, which a rule offer counts; the
    // sittings saved by name; and the time a rule set for a clip to go.
    R"sql(
CREATE TABLE capture_rules (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  position INTEGER NOT NULL,
  body TEXT NOT NULL,
  matches INTEGER NOT NULL DEFAULT 0,
  last_ms INTEGER
);
CREATE TABLE starters_added (
  id TEXT PRIMARY KEY
) WITHOUT ROWID;
CREATE TABLE app_deletes (
  name TEXT PRIMARY KEY,
  count INTEGER NOT NULL DEFAULT 0,
  offered INTEGER NOT NULL DEFAULT 0
) WITHOUT ROWID;
CREATE TABLE saved_sessions (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  clips TEXT NOT NULL
);
ALTER TABLE clips ADD COLUMN expires_ms INTEGER;
CREATE INDEX clips_expiring ON clips(expires_ms) WHERE expires_ms IS NOT NULL;
)sql",
    // The share links made here: the copy's name on the sharing server, and
    // the key that opens it (it is in the link the person gives out, and an
    // update seals the new copy under the same key so the link keeps working).
    R"sql(
CREATE TABLE shared_links (
  id TEXT PRIMARY KEY,
  source INTEGER NOT NULL,
  kind TEXT NOT NULL,
  title TEXT NOT NULL,
  address TEXT NOT NULL,
  link_key BLOB NOT NULL,
  expires_ms INTEGER NOT NULL,
  updated_ms INTEGER NOT NULL
) WITHOUT ROWID;
)sql",
    // Diagrams: a note whose `diagram` holds its shapes and lines (JSON) is a
    // Diagrams item; its body keeps the shapes' words for the search and the
    // list's preview.
    R"sql(
ALTER TABLE notes ADD COLUMN diagram TEXT;
CREATE INDEX notes_diagrams ON notes(deleted_ms) WHERE diagram IS NOT NULL;
)sql",
    // Plain text is most of a history, and a type: filter that lets it
    // through leaves too many clips to narrow by: the kinds' index keeps the
    // other kinds only (query.cpp says so in its candidate sets), which at
    // 100,000 plain texts saves 1.5 MB.
    R"sql(
DROP INDEX clips_by_kind;
CREATE INDEX clips_by_kind ON clips(kind || '') WHERE kind <> 'text';
)sql",
    // Date filters find their clips through the hours of their copies, not
    // an index of every clip's time (1.7 MB at 100,000 clips): a row for each
    // hour (of kHourMs, query.h) that saw a copy holds the lowest and highest
    // seq of its copies. A copy again renews a clip's seq and time together,
    // so every clip's seq lies in its hour's range; a clip deleted or renewed
    // leaves the range it was in as it was, which only makes it wider.
    R"sql(
DROP INDEX clips_by_time;
CREATE TABLE clip_hours (
  hour INTEGER PRIMARY KEY,
  low INTEGER NOT NULL,
  high INTEGER NOT NULL
);
INSERT INTO clip_hours(hour, low, high) SELECT ts_ms / 3600000, min(seq), max(seq) FROM clips GROUP BY 1;
CREATE TRIGGER clips_hours_insert AFTER INSERT ON clips BEGIN
  INSERT INTO clip_hours(hour, low, high) VALUES (new.ts_ms / 3600000, new.seq, new.seq)
    ON CONFLICT(hour) DO UPDATE SET low = min(low, excluded.low), high = max(high, excluded.high);
END;
CREATE TRIGGER clips_hours_update AFTER UPDATE OF seq, ts_ms ON clips BEGIN
  INSERT INTO clip_hours(hour, low, high) VALUES (new.ts_ms / 3600000, new.seq, new.seq)
    ON CONFLICT(hour) DO UPDATE SET low = min(low, excluded.low), high = max(high, excluded.high);
END;
)sql",
    // The program of every clip and the has: kinds of each text of up to
    // 64 KiB, as words of a second search index (clip_facts, keyed by -seq
    // as clips_fts is): "a<app id>" and "h<qf_has_bits>". A clip costs a
    // byte or two there rather than 15 in an index of its own (clips_by_app
    // and clips_has took 2.6 MB at 100,000 clips). The triggers read the
    // row, as clips_fts's do; the words a delete names must be the ones its
    // insert wrote, so every column they come from is in the update's list.
    R"sql(
DROP INDEX clips_has;
DROP INDEX clips_by_app;
CREATE VIRTUAL TABLE clip_facts USING fts5(facts, content='', tokenize='ascii', detail='none', columnsize=0);
INSERT INTO clip_facts(rowid, facts) SELECT -seq, coalesce('a' || app || ' ', '') || CASE WHEN size <= 65536 THEN 'h' || qf_has_bits(text) ELSE '' END FROM clips ORDER BY seq DESC;
CREATE TRIGGER clips_facts_insert AFTER INSERT ON clips BEGIN
  INSERT INTO clip_facts(rowid, facts) SELECT -seq, coalesce('a' || app || ' ', '') || CASE WHEN size <= 65536 THEN 'h' || qf_has_bits(text) ELSE '' END FROM clips WHERE rowid = new.rowid;
END;
CREATE TRIGGER clips_facts_delete BEFORE DELETE ON clips BEGIN
  INSERT INTO clip_facts(clip_facts, rowid, facts) SELECT 'delete', -seq, coalesce('a' || app || ' ', '') || CASE WHEN size <= 65536 THEN 'h' || qf_has_bits(text) ELSE '' END FROM clips WHERE rowid = old.rowid;
END;
CREATE TRIGGER clips_facts_unlist BEFORE UPDATE OF seq, text, size, app ON clips BEGIN
  INSERT INTO clip_facts(clip_facts, rowid, facts) SELECT 'delete', -seq, coalesce('a' || app || ' ', '') || CASE WHEN size <= 65536 THEN 'h' || qf_has_bits(text) ELSE '' END FROM clips WHERE rowid = old.rowid;
END;
CREATE TRIGGER clips_facts_list AFTER UPDATE OF seq, text, size, app ON clips BEGIN
  INSERT INTO clip_facts(rowid, facts) SELECT -seq, coalesce('a' || app || ' ', '') || CASE WHEN size <= 65536 THEN 'h' || qf_has_bits(text) ELSE '' END FROM clips WHERE rowid = new.rowid;
END;
)sql",
    // A clip's first copy is kept as how long before its last one it came
    // (created_before_ms): 0, no byte of the row, for every clip copied once,
    // where the time itself took 6.
    R"sql(
ALTER TABLE clips ADD COLUMN created_before_ms INTEGER NOT NULL DEFAULT 0;
UPDATE clips SET created_before_ms = ts_ms - created_ms WHERE created_ms <> ts_ms;
ALTER TABLE clips DROP COLUMN created_ms;
)sql",
    // Both search indexes read again: a stretch's last two characters, or
    // its last one, are no longer a token of their own where a trigram of
    // the same text begins with them (search.cpp), a sixth of the clips'
    // index. A text's tokens are what a delete must name, so every text is
    // indexed anew by the one tokenizer.
    R"sql(
INSERT INTO clips_fts(clips_fts) VALUES ('delete-all');
INSERT INTO clips_fts(rowid, text) SELECT -seq, text FROM clips WHERE size <= 65536 ORDER BY seq DESC;
INSERT INTO notes_fts(notes_fts) VALUES ('delete-all');
INSERT INTO notes_fts(rowid, text) SELECT id, title || char(10) || body FROM notes WHERE size <= 65536;
)sql",
    // The rows rebuilt (clip_extras.h): the kind as a small number, and the
    // numbers nearly every clip leaves at their default in one column, read
    // by their old names as generated columns, which take no room in a row. A short line's row took 108 bytes, 41 besides its text, 21 of
    // them one for each column. The table is made anew (db.cpp runs this one
    // with foreign keys off, or dropping the old table would delete every
    // label, bitmap and offer of its clips), its rows keep their ids, and the
    // ids given out stay given out. The search indexes are keyed by seq and
    // stay as they are; the indexes and triggers of the table are made again
    // as they were.
    R"sql(
CREATE TABLE clips_new (
  rowid INTEGER PRIMARY KEY AUTOINCREMENT,
  seq INTEGER NOT NULL,
  kind_code NOT NULL,
  text TEXT NOT NULL,
  hash INTEGER NOT NULL,
  files TEXT,
  size INTEGER NOT NULL,
  chars INTEGER NOT NULL,
  ts_ms INTEGER NOT NULL,
  app INTEGER REFERENCES apps(id),
  extras TEXT,
  kind TEXT GENERATED ALWAYS AS (CASE kind_code WHEN 0 THEN 'text' WHEN 1 THEN 'url' WHEN 2 THEN 'json'
    WHEN 3 THEN 'long' WHEN 4 THEN 'file' WHEN 5 THEN 'image' ELSE kind_code END) VIRTUAL,
  concealed INTEGER GENERATED ALWAYS AS (CASE WHEN extras IS NULL OR instr(extras, ';concealed=') = 0 THEN 0
    ELSE CAST(substr(extras, instr(extras, ';concealed=') + 11) AS INTEGER) END) VIRTUAL,
  width INTEGER GENERATED ALWAYS AS (CASE WHEN extras IS NULL OR instr(extras, ';width=') = 0 THEN 0
    ELSE CAST(substr(extras, instr(extras, ';width=') + 7) AS INTEGER) END) VIRTUAL,
  height INTEGER GENERATED ALWAYS AS (CASE WHEN extras IS NULL OR instr(extras, ';height=') = 0 THEN 0
    ELSE CAST(substr(extras, instr(extras, ';height=') + 8) AS INTEGER) END) VIRTUAL,
  used_ms INTEGER GENERATED ALWAYS AS (CASE WHEN extras IS NULL OR instr(extras, ';used_ms=') = 0 THEN 0
    ELSE CAST(substr(extras, instr(extras, ';used_ms=') + 9) AS INTEGER) END) VIRTUAL,
  copy_count INTEGER GENERATED ALWAYS AS (CASE WHEN extras IS NULL OR instr(extras, ';copy_count=') = 0 THEN 1
    ELSE CAST(substr(extras, instr(extras, ';copy_count=') + 12) AS INTEGER) END) VIRTUAL,
  use_count INTEGER GENERATED ALWAYS AS (CASE WHEN extras IS NULL OR instr(extras, ';use_count=') = 0 THEN 0
    ELSE CAST(substr(extras, instr(extras, ';use_count=') + 11) AS INTEGER) END) VIRTUAL,
  pinned INTEGER GENERATED ALWAYS AS (CASE WHEN extras IS NULL OR instr(extras, ';pinned=') = 0 THEN 0
    ELSE CAST(substr(extras, instr(extras, ';pinned=') + 8) AS INTEGER) END) VIRTUAL,
  burn INTEGER GENERATED ALWAYS AS (CASE WHEN extras IS NULL OR instr(extras, ';burn=') = 0 THEN 0
    ELSE CAST(substr(extras, instr(extras, ';burn=') + 6) AS INTEGER) END) VIRTUAL,
  body INTEGER GENERATED ALWAYS AS (CASE WHEN extras IS NULL OR instr(extras, ';body=') = 0 THEN NULL
    ELSE CAST(substr(extras, instr(extras, ';body=') + 6) AS INTEGER) END) VIRTUAL,
  expires_ms INTEGER GENERATED ALWAYS AS (CASE WHEN extras IS NULL OR instr(extras, ';expires_ms=') = 0 THEN NULL
    ELSE CAST(substr(extras, instr(extras, ';expires_ms=') + 12) AS INTEGER) END) VIRTUAL,
  created_before_ms INTEGER GENERATED ALWAYS AS (CASE WHEN extras IS NULL OR instr(extras, ';created_before_ms=') = 0 THEN 0
    ELSE CAST(substr(extras, instr(extras, ';created_before_ms=') + 19) AS INTEGER) END) VIRTUAL
);
INSERT INTO sqlite_sequence(name, seq) SELECT 'clips_new', seq FROM sqlite_sequence WHERE name = 'clips';
INSERT INTO clips_new(rowid, seq, kind_code, text, hash, files, size, chars, ts_ms, app, extras)
  SELECT rowid, seq, CASE kind WHEN 'text' THEN 0 WHEN 'url' THEN 1 WHEN 'json' THEN 2 WHEN 'long' THEN 3
      WHEN 'file' THEN 4 WHEN 'image' THEN 5 ELSE kind END,
    text, hash, files, size, chars, ts_ms, app,
    qf_extras(NULL, 'concealed', concealed, 'width', width, 'height', height, 'used_ms', used_ms, 'copy_count', copy_count, 'use_count', use_count, 'pinned', pinned, 'burn', burn, 'body', body, 'expires_ms', expires_ms, 'created_before_ms', created_before_ms)
  FROM clips ORDER BY rowid;
DROP TABLE clips;
ALTER TABLE clips_new RENAME TO clips;
CREATE UNIQUE INDEX clips_by_seq ON clips(seq);
CREATE INDEX clips_by_hash ON clips(hash);
CREATE INDEX clips_pinned ON clips(seq) WHERE pinned = 1;
CREATE INDEX clips_copied_again ON clips(copy_count, seq) WHERE copy_count > 1;
CREATE INDEX clips_used ON clips(used_ms, seq) WHERE used_ms > 0;
CREATE INDEX clips_big ON clips(seq) WHERE size > 65536;
CREATE INDEX clips_pictures ON clips(seq) WHERE kind = 'image';
CREATE INDEX clips_by_body ON clips(body) WHERE body IS NOT NULL;
CREATE INDEX clips_expiring ON clips(expires_ms) WHERE expires_ms IS NOT NULL;
CREATE INDEX clips_by_kind ON clips(kind || '') WHERE kind <> 'text';
CREATE TRIGGER clips_grams_update AFTER UPDATE OF text, size ON clips BEGIN
  DELETE FROM clip_grams WHERE clip = new.rowid;
  INSERT INTO clip_grams(clip, bits) SELECT rowid, qf_grams(text) FROM clips
    WHERE rowid = new.rowid AND size > 65536 AND body IS NULL;
END;
CREATE TRIGGER clips_body_delete AFTER DELETE ON clips WHEN old.body IS NOT NULL BEGIN
  DELETE FROM clip_parts WHERE body = old.body;
END;
CREATE TRIGGER clips_pairs_insert AFTER INSERT ON clips WHEN new.size <= 65536 BEGIN
  UPDATE text_pairs SET bits = more.bits
    FROM (SELECT qf_pairs_add(p.bits, c.text) AS bits FROM text_pairs p, clips c
          WHERE p.id = 1 AND c.rowid = new.rowid) AS more
    WHERE text_pairs.id = 1 AND more.bits IS NOT NULL;
END;
CREATE TRIGGER clips_pairs_update AFTER UPDATE OF text, size ON clips WHEN new.size <= 65536 BEGIN
  UPDATE text_pairs SET bits = more.bits
    FROM (SELECT qf_pairs_add(p.bits, c.text) AS bits FROM text_pairs p, clips c
          WHERE p.id = 1 AND c.rowid = new.rowid) AS more
    WHERE text_pairs.id = 1 AND more.bits IS NOT NULL;
END;
CREATE TRIGGER clips_index_insert AFTER INSERT ON clips WHEN new.size <= 65536 BEGIN
  INSERT INTO clips_fts(rowid, text) VALUES (-new.seq, new.text);
END;
CREATE TRIGGER clips_index_delete BEFORE DELETE ON clips WHEN old.size <= 65536 BEGIN
  INSERT INTO clips_fts(clips_fts, rowid, text) SELECT 'delete', -seq, text FROM clips WHERE rowid = old.rowid;
END;
CREATE TRIGGER clips_index_unlist BEFORE UPDATE OF seq, text, size ON clips WHEN old.size <= 65536 BEGIN
  INSERT INTO clips_fts(clips_fts, rowid, text) SELECT 'delete', -seq, text FROM clips WHERE rowid = old.rowid;
END;
CREATE TRIGGER clips_index_list AFTER UPDATE OF seq, text, size ON clips WHEN new.size <= 65536 BEGIN
  INSERT INTO clips_fts(rowid, text) SELECT -seq, text FROM clips WHERE rowid = new.rowid;
END;
CREATE TRIGGER clips_hours_insert AFTER INSERT ON clips BEGIN
  INSERT INTO clip_hours(hour, low, high) VALUES (new.ts_ms / 3600000, new.seq, new.seq)
    ON CONFLICT(hour) DO UPDATE SET low = min(low, excluded.low), high = max(high, excluded.high);
END;
CREATE TRIGGER clips_hours_update AFTER UPDATE OF seq, ts_ms ON clips BEGIN
  INSERT INTO clip_hours(hour, low, high) VALUES (new.ts_ms / 3600000, new.seq, new.seq)
    ON CONFLICT(hour) DO UPDATE SET low = min(low, excluded.low), high = max(high, excluded.high);
END;
CREATE TRIGGER clips_facts_insert AFTER INSERT ON clips BEGIN
  INSERT INTO clip_facts(rowid, facts) SELECT -seq, coalesce('a' || app || ' ', '') || CASE WHEN size <= 65536 THEN 'h' || qf_has_bits(text) ELSE '' END FROM clips WHERE rowid = new.rowid;
END;
CREATE TRIGGER clips_facts_delete BEFORE DELETE ON clips BEGIN
  INSERT INTO clip_facts(clip_facts, rowid, facts) SELECT 'delete', -seq, coalesce('a' || app || ' ', '') || CASE WHEN size <= 65536 THEN 'h' || qf_has_bits(text) ELSE '' END FROM clips WHERE rowid = old.rowid;
END;
CREATE TRIGGER clips_facts_unlist BEFORE UPDATE OF seq, text, size, app ON clips BEGIN
  INSERT INTO clip_facts(clip_facts, rowid, facts) SELECT 'delete', -seq, coalesce('a' || app || ' ', '') || CASE WHEN size <= 65536 THEN 'h' || qf_has_bits(text) ELSE '' END FROM clips WHERE rowid = old.rowid;
END;
CREATE TRIGGER clips_facts_list AFTER UPDATE OF seq, text, size, app ON clips BEGIN
  INSERT INTO clip_facts(rowid, facts) SELECT -seq, coalesce('a' || app || ' ', '') || CASE WHEN size <= 65536 THEN 'h' || qf_has_bits(text) ELSE '' END FROM clips WHERE rowid = new.rowid;
END;
)sql",
    // A copy finds its earlier clip through buckets of clips by the low bits
    // of their hash (clip_hashes.h; 16383 is its kHashBucketMask), a row a
    // bucket, rather than an index entry a clip: 2 or 3 bytes a clip where
    // clips_by_hash took 14. The triggers name only the row's id and hash.
    R"sql(
DROP INDEX clips_by_hash;
CREATE TABLE clip_hashes (
  bucket INTEGER PRIMARY KEY,
  ids BLOB NOT NULL
);
INSERT INTO clip_hashes(bucket, ids) SELECT hash & 16383, qf_ids(rowid) FROM clips GROUP BY 1;
CREATE TRIGGER clips_hash_insert AFTER INSERT ON clips BEGIN
  INSERT INTO clip_hashes(bucket, ids) VALUES (new.hash & 16383, qf_ids_add(NULL, new.rowid))
    ON CONFLICT(bucket) DO UPDATE SET ids = qf_ids_add(ids, new.rowid);
END;
CREATE TRIGGER clips_hash_delete AFTER DELETE ON clips BEGIN
  UPDATE clip_hashes SET ids = qf_ids_drop(ids, old.rowid) WHERE bucket = old.hash & 16383;
  DELETE FROM clip_hashes WHERE bucket = old.hash & 16383 AND ids = x'';
END;
CREATE TRIGGER clips_hash_update AFTER UPDATE OF hash ON clips WHEN (old.hash & 16383) <> (new.hash & 16383) BEGIN
  UPDATE clip_hashes SET ids = qf_ids_drop(ids, old.rowid) WHERE bucket = old.hash & 16383;
  DELETE FROM clip_hashes WHERE bucket = old.hash & 16383 AND ids = x'';
  INSERT INTO clip_hashes(bucket, ids) VALUES (new.hash & 16383, qf_ids_add(NULL, new.rowid))
    ON CONFLICT(bucket) DO UPDATE SET ids = qf_ids_add(ids, new.rowid);
END;
)sql",
    // A row whose text is in it keeps the hash 0 (no byte of the row) where
    // that text's hash is its own (clip_hashes.h, bucket_of): 4 bytes a
    // short line. Pictures, private copies and big texts keep theirs. The
    // triggers find a row's bucket through qf_bucket; the old ones go first,
    // or the update below would move the rows to the bucket of 0. The rows
    // shrink in place: db.cpp runs a VACUUM after this one.
    R"sql(
DROP TRIGGER clips_hash_insert;
DROP TRIGGER clips_hash_delete;
DROP TRIGGER clips_hash_update;
CREATE TRIGGER clips_hash_insert AFTER INSERT ON clips BEGIN
  INSERT INTO clip_hashes(bucket, ids) VALUES (qf_bucket(new.hash, new.kind, new.text), qf_ids_add(NULL, new.rowid))
    ON CONFLICT(bucket) DO UPDATE SET ids = qf_ids_add(ids, new.rowid);
END;
CREATE TRIGGER clips_hash_delete AFTER DELETE ON clips BEGIN
  UPDATE clip_hashes SET ids = qf_ids_drop(ids, old.rowid) WHERE bucket = qf_bucket(old.hash, old.kind, old.text);
  DELETE FROM clip_hashes WHERE bucket = qf_bucket(old.hash, old.kind, old.text) AND ids = x'';
END;
CREATE TRIGGER clips_hash_update AFTER UPDATE OF hash, text, kind_code ON clips
  WHEN qf_bucket(old.hash, old.kind, old.text) <> qf_bucket(new.hash, new.kind, new.text) BEGIN
  UPDATE clip_hashes SET ids = qf_ids_drop(ids, old.rowid) WHERE bucket = qf_bucket(old.hash, old.kind, old.text);
  DELETE FROM clip_hashes WHERE bucket = qf_bucket(old.hash, old.kind, old.text) AND ids = x'';
  INSERT INTO clip_hashes(bucket, ids) VALUES (qf_bucket(new.hash, new.kind, new.text), qf_ids_add(NULL, new.rowid))
    ON CONFLICT(bucket) DO UPDATE SET ids = qf_ids_add(ids, new.rowid);
END;
UPDATE clips SET hash = 0 WHERE hash <> 0 AND kind <> 'image' AND concealed = 0 AND body IS NULL AND size <= 65536
  AND hash = qf_text_hash(kind, text);
)sql",
    // A clip's place in the order is its row id until it is copied again;
    // only then is it kept (moved_seq), and seq reads either. The index of
    // every clip by seq (13 bytes a clip) goes: a walk in order reads the
    // table backwards beside the few moved clips (clip_order.h). One counter
    // numbers both, so a moved seq is never a row id: sqlite_sequence.
    // The seq values stay as they were, so the indexes keyed by -seq stand.
    R"sql(
CREATE TABLE clips_new (
  rowid INTEGER PRIMARY KEY AUTOINCREMENT,
  moved_seq INTEGER,
  kind_code NOT NULL,
  text TEXT NOT NULL,
  hash INTEGER NOT NULL,
  files TEXT,
  size INTEGER NOT NULL,
  chars INTEGER NOT NULL,
  ts_ms INTEGER NOT NULL,
  app INTEGER REFERENCES apps(id),
  extras TEXT,
  seq INTEGER GENERATED ALWAYS AS (coalesce(moved_seq, rowid)) VIRTUAL,
  kind TEXT GENERATED ALWAYS AS (CASE kind_code WHEN 0 THEN 'text' WHEN 1 THEN 'url' WHEN 2 THEN 'json'
    WHEN 3 THEN 'long' WHEN 4 THEN 'file' WHEN 5 THEN 'image' ELSE kind_code END) VIRTUAL,
  concealed INTEGER GENERATED ALWAYS AS (CASE WHEN extras IS NULL OR instr(extras, ';concealed=') = 0 THEN 0
    ELSE CAST(substr(extras, instr(extras, ';concealed=') + 11) AS INTEGER) END) VIRTUAL,
  width INTEGER GENERATED ALWAYS AS (CASE WHEN extras IS NULL OR instr(extras, ';width=') = 0 THEN 0
    ELSE CAST(substr(extras, instr(extras, ';width=') + 7) AS INTEGER) END) VIRTUAL,
  height INTEGER GENERATED ALWAYS AS (CASE WHEN extras IS NULL OR instr(extras, ';height=') = 0 THEN 0
    ELSE CAST(substr(extras, instr(extras, ';height=') + 8) AS INTEGER) END) VIRTUAL,
  used_ms INTEGER GENERATED ALWAYS AS (CASE WHEN extras IS NULL OR instr(extras, ';used_ms=') = 0 THEN 0
    ELSE CAST(substr(extras, instr(extras, ';used_ms=') + 9) AS INTEGER) END) VIRTUAL,
  copy_count INTEGER GENERATED ALWAYS AS (CASE WHEN extras IS NULL OR instr(extras, ';copy_count=') = 0 THEN 1
    ELSE CAST(substr(extras, instr(extras, ';copy_count=') + 12) AS INTEGER) END) VIRTUAL,
  use_count INTEGER GENERATED ALWAYS AS (CASE WHEN extras IS NULL OR instr(extras, ';use_count=') = 0 THEN 0
    ELSE CAST(substr(extras, instr(extras, ';use_count=') + 11) AS INTEGER) END) VIRTUAL,
  pinned INTEGER GENERATED ALWAYS AS (CASE WHEN extras IS NULL OR instr(extras, ';pinned=') = 0 THEN 0
    ELSE CAST(substr(extras, instr(extras, ';pinned=') + 8) AS INTEGER) END) VIRTUAL,
  burn INTEGER GENERATED ALWAYS AS (CASE WHEN extras IS NULL OR instr(extras, ';burn=') = 0 THEN 0
    ELSE CAST(substr(extras, instr(extras, ';burn=') + 6) AS INTEGER) END) VIRTUAL,
  body INTEGER GENERATED ALWAYS AS (CASE WHEN extras IS NULL OR instr(extras, ';body=') = 0 THEN NULL
    ELSE CAST(substr(extras, instr(extras, ';body=') + 6) AS INTEGER) END) VIRTUAL,
  expires_ms INTEGER GENERATED ALWAYS AS (CASE WHEN extras IS NULL OR instr(extras, ';expires_ms=') = 0 THEN NULL
    ELSE CAST(substr(extras, instr(extras, ';expires_ms=') + 12) AS INTEGER) END) VIRTUAL,
  created_before_ms INTEGER GENERATED ALWAYS AS (CASE WHEN extras IS NULL OR instr(extras, ';created_before_ms=') = 0 THEN 0
    ELSE CAST(substr(extras, instr(extras, ';created_before_ms=') + 19) AS INTEGER) END) VIRTUAL
);
INSERT INTO sqlite_sequence(name, seq)
  SELECT 'clips_new', max(coalesce((SELECT seq FROM sqlite_sequence WHERE name = 'clips'), 0),
                          coalesce((SELECT max(seq) FROM clips), 0));
INSERT INTO clips_new(rowid, moved_seq, kind_code, text, hash, files, size, chars, ts_ms, app, extras)
  SELECT rowid, CASE WHEN seq = rowid THEN NULL ELSE seq END, kind_code, text, hash, files, size, chars, ts_ms, app,
    extras
  FROM clips ORDER BY rowid;
DELETE FROM sqlite_sequence WHERE name = 'clips';
DROP TABLE clips;
ALTER TABLE clips_new RENAME TO clips;
CREATE UNIQUE INDEX clips_moved ON clips(moved_seq) WHERE moved_seq IS NOT NULL;
CREATE INDEX clips_pinned ON clips(seq) WHERE pinned = 1;
CREATE INDEX clips_copied_again ON clips(copy_count, seq) WHERE copy_count > 1;
CREATE INDEX clips_used ON clips(used_ms, seq) WHERE used_ms > 0;
CREATE INDEX clips_big ON clips(seq) WHERE size > 65536;
CREATE INDEX clips_pictures ON clips(seq) WHERE kind = 'image';
CREATE INDEX clips_by_body ON clips(body) WHERE body IS NOT NULL;
CREATE INDEX clips_expiring ON clips(expires_ms) WHERE expires_ms IS NOT NULL;
CREATE INDEX clips_by_kind ON clips(kind || '') WHERE kind <> 'text';
CREATE TRIGGER clips_order_counted AFTER UPDATE OF moved_seq ON clips WHEN new.moved_seq IS NOT NULL BEGIN
  UPDATE sqlite_sequence SET seq = max(seq, new.moved_seq) WHERE name = 'clips';
END;
CREATE TRIGGER clips_grams_update AFTER UPDATE OF text, size ON clips BEGIN
  DELETE FROM clip_grams WHERE clip = new.rowid;
  INSERT INTO clip_grams(clip, bits) SELECT rowid, qf_grams(text) FROM clips
    WHERE rowid = new.rowid AND size > 65536 AND body IS NULL;
END;
CREATE TRIGGER clips_body_delete AFTER DELETE ON clips WHEN old.body IS NOT NULL BEGIN
  DELETE FROM clip_parts WHERE body = old.body;
END;
CREATE TRIGGER clips_pairs_insert AFTER INSERT ON clips WHEN new.size <= 65536 BEGIN
  UPDATE text_pairs SET bits = more.bits
    FROM (SELECT qf_pairs_add(p.bits, c.text) AS bits FROM text_pairs p, clips c
          WHERE p.id = 1 AND c.rowid = new.rowid) AS more
    WHERE text_pairs.id = 1 AND more.bits IS NOT NULL;
END;
CREATE TRIGGER clips_pairs_update AFTER UPDATE OF text, size ON clips WHEN new.size <= 65536 BEGIN
  UPDATE text_pairs SET bits = more.bits
    FROM (SELECT qf_pairs_add(p.bits, c.text) AS bits FROM text_pairs p, clips c
          WHERE p.id = 1 AND c.rowid = new.rowid) AS more
    WHERE text_pairs.id = 1 AND more.bits IS NOT NULL;
END;
CREATE TRIGGER clips_index_insert AFTER INSERT ON clips WHEN new.size <= 65536 BEGIN
  INSERT INTO clips_fts(rowid, text) VALUES (-new.seq, new.text);
END;
CREATE TRIGGER clips_index_delete BEFORE DELETE ON clips WHEN old.size <= 65536 BEGIN
  INSERT INTO clips_fts(clips_fts, rowid, text) SELECT 'delete', -seq, text FROM clips WHERE rowid = old.rowid;
END;
CREATE TRIGGER clips_index_unlist BEFORE UPDATE OF moved_seq, text, size ON clips WHEN old.size <= 65536 BEGIN
  INSERT INTO clips_fts(clips_fts, rowid, text) SELECT 'delete', -seq, text FROM clips WHERE rowid = old.rowid;
END;
CREATE TRIGGER clips_index_list AFTER UPDATE OF moved_seq, text, size ON clips WHEN new.size <= 65536 BEGIN
  INSERT INTO clips_fts(rowid, text) SELECT -seq, text FROM clips WHERE rowid = new.rowid;
END;
CREATE TRIGGER clips_hours_insert AFTER INSERT ON clips BEGIN
  INSERT INTO clip_hours(hour, low, high) VALUES (new.ts_ms / 3600000, new.seq, new.seq)
    ON CONFLICT(hour) DO UPDATE SET low = min(low, excluded.low), high = max(high, excluded.high);
END;
CREATE TRIGGER clips_hours_update AFTER UPDATE OF moved_seq, ts_ms ON clips BEGIN
  INSERT INTO clip_hours(hour, low, high) VALUES (new.ts_ms / 3600000, new.seq, new.seq)
    ON CONFLICT(hour) DO UPDATE SET low = min(low, excluded.low), high = max(high, excluded.high);
END;
CREATE TRIGGER clips_facts_insert AFTER INSERT ON clips BEGIN
  INSERT INTO clip_facts(rowid, facts) SELECT -seq, coalesce('a' || app || ' ', '') || CASE WHEN size <= 65536 THEN 'h' || qf_has_bits(text) ELSE '' END FROM clips WHERE rowid = new.rowid;
END;
CREATE TRIGGER clips_facts_delete BEFORE DELETE ON clips BEGIN
  INSERT INTO clip_facts(clip_facts, rowid, facts) SELECT 'delete', -seq, coalesce('a' || app || ' ', '') || CASE WHEN size <= 65536 THEN 'h' || qf_has_bits(text) ELSE '' END FROM clips WHERE rowid = old.rowid;
END;
CREATE TRIGGER clips_facts_unlist BEFORE UPDATE OF moved_seq, text, size, app ON clips BEGIN
  INSERT INTO clip_facts(clip_facts, rowid, facts) SELECT 'delete', -seq, coalesce('a' || app || ' ', '') || CASE WHEN size <= 65536 THEN 'h' || qf_has_bits(text) ELSE '' END FROM clips WHERE rowid = old.rowid;
END;
CREATE TRIGGER clips_facts_list AFTER UPDATE OF moved_seq, text, size, app ON clips BEGIN
  INSERT INTO clip_facts(rowid, facts) SELECT -seq, coalesce('a' || app || ' ', '') || CASE WHEN size <= 65536 THEN 'h' || qf_has_bits(text) ELSE '' END FROM clips WHERE rowid = new.rowid;
END;
CREATE TRIGGER clips_hash_insert AFTER INSERT ON clips BEGIN
  INSERT INTO clip_hashes(bucket, ids) VALUES (qf_bucket(new.hash, new.kind, new.text), qf_ids_add(NULL, new.rowid))
    ON CONFLICT(bucket) DO UPDATE SET ids = qf_ids_add(ids, new.rowid);
END;
CREATE TRIGGER clips_hash_delete AFTER DELETE ON clips BEGIN
  UPDATE clip_hashes SET ids = qf_ids_drop(ids, old.rowid) WHERE bucket = qf_bucket(old.hash, old.kind, old.text);
  DELETE FROM clip_hashes WHERE bucket = qf_bucket(old.hash, old.kind, old.text) AND ids = x'';
END;
CREATE TRIGGER clips_hash_update AFTER UPDATE OF hash, text, kind_code ON clips
  WHEN qf_bucket(old.hash, old.kind, old.text) <> qf_bucket(new.hash, new.kind, new.text) BEGIN
  UPDATE clip_hashes SET ids = qf_ids_drop(ids, old.rowid) WHERE bucket = qf_bucket(old.hash, old.kind, old.text);
  DELETE FROM clip_hashes WHERE bucket = qf_bucket(old.hash, old.kind, old.text) AND ids = x'';
  INSERT INTO clip_hashes(bucket, ids) VALUES (qf_bucket(new.hash, new.kind, new.text), qf_ids_add(NULL, new.rowid))
    ON CONFLICT(bucket) DO UPDATE SET ids = qf_ids_add(ids, new.rowid);
END;
)sql",
    // How many copies a capture rule did not finish on: the work the rules
    // may do on one copy ran out before or while it ran.
    R"sql(
ALTER TABLE capture_rules ADD COLUMN cut INTEGER NOT NULL DEFAULT 0;
)sql",
};

// Migration 24 fills the buckets with this mask written out; qf_bucket keeps
// them by the constant. A changed mask would need every bucket made again.
static_assert(kHashBucketMask == 16383);

// The migrations that make `clips` anew: dropping the old table with foreign
// keys on would delete every row that refers to its clips, so they run with
// them off, and the rows are checked against them before the commit.
constexpr std::array<int, 2> kClipsRebuilt = {23, 26};

// The migrations that shrink every row in place: only a VACUUM gives the
// room back to the file.
constexpr std::array<int, 2> kRowsShrunk = {25, 26};

std::string message_of(sqlite3* db) { return sqlite3_errmsg(db); }

// Statements done with, kept per connection (of Db's only) to be handed out
// again for the same SQL: preparing the few statements of a search page took
// up to a tenth of its time. Each is reset and its values cleared when kept,
// so it holds no snapshot and no caller's text. Bounded in number and SQL
// length; the least recently kept goes first.
constexpr size_t kKeptStatements = 32;
constexpr size_t kKeptSqlBytes = 4096;

struct KeptStatement {
    std::string sql;
    sqlite3_stmt* stmt;
};

std::mutex g_kept_lock;
std::unordered_map<sqlite3*, std::vector<KeptStatement>> g_kept;

void keep_statements_of(sqlite3* db) {
    std::lock_guard guard(g_kept_lock);
    g_kept.try_emplace(db);
}

void drop_statements_of(sqlite3* db) {
    std::vector<KeptStatement> kept;
    {
        std::lock_guard guard(g_kept_lock);
        auto found = g_kept.find(db);
        if (found == g_kept.end()) return;
        kept.swap(found->second);
        g_kept.erase(found);
    }
    for (auto& statement : kept) sqlite3_finalize(statement.stmt);
}

sqlite3_stmt* take_kept(sqlite3* db, std::string_view sql) {
    std::lock_guard guard(g_kept_lock);
    auto found = g_kept.find(db);
    if (found == g_kept.end()) return nullptr;
    auto& kept = found->second;
    for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
        if (it->sql == sql) {
            sqlite3_stmt* stmt = it->stmt;
            kept.erase(std::next(it).base());
            return stmt;
        }
    }
    return nullptr;
}

// Keeps the statement or finalizes it.
void give_back(sqlite3* db, sqlite3_stmt* stmt) {
    if (!stmt) return;
    const char* text = sqlite3_sql(stmt);
    const std::string_view sql = text ? text : "";
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    sqlite3_stmt* dropped = stmt;
    if (!sql.empty() && sql.size() <= kKeptSqlBytes) {
        std::lock_guard guard(g_kept_lock);
        auto found = g_kept.find(db);
        if (found != g_kept.end()) {
            auto& kept = found->second;
            kept.push_back({std::string(sql), stmt});
            dropped = nullptr;
            if (kept.size() > kKeptStatements) {
                dropped = kept.front().stmt;
                kept.erase(kept.begin());
            }
        }
    }
    sqlite3_finalize(dropped);
}

}  // namespace

Stmt::Stmt(sqlite3* db, std::string_view sql) : m_db(db) {
    m_stmt = take_kept(db, sql);
    if (m_stmt) return;
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &m_stmt, nullptr) != SQLITE_OK) {
        throw DbError{"prepare: " + message_of(db)};
    }
}

Stmt::Stmt(sqlite3* db, const Sql& sql) : Stmt(db, sql.text()) {
    int index = 1;
    for (const auto& value : sql.values()) {
        if (const auto* number = std::get_if<int64_t>(&value)) {
            bind(index++, *number);
        } else {
            bind(index++, std::get<std::string>(value));
        }
    }
}

Stmt::~Stmt() { give_back(m_db, m_stmt); }

Stmt& Stmt::bind(int index, int64_t value) {
    sqlite3_bind_int64(m_stmt, index, value);
    return *this;
}

Stmt& Stmt::bind(int index, std::string_view value) {
    sqlite3_bind_text64(m_stmt, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    return *this;
}

Stmt& Stmt::bind_view(int index, std::string_view value) {
    sqlite3_bind_text64(m_stmt, index, value.data(), value.size(), SQLITE_STATIC, SQLITE_UTF8);
    return *this;
}

Stmt& Stmt::bind_blob(int index, std::string_view bytes) {
    sqlite3_bind_blob64(m_stmt, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
    return *this;
}

Stmt& Stmt::bind_null(int index) {
    sqlite3_bind_null(m_stmt, index);
    return *this;
}

bool Stmt::step() {
    int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw DbError{message_of(m_db)};
}

void Stmt::reset() {
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
}

int64_t Stmt::int_at(int column) const { return sqlite3_column_int64(m_stmt, column); }

std::string Stmt::text_at(int column) const {
    auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
    if (!text) return {};
    return std::string(text, static_cast<size_t>(sqlite3_column_bytes(m_stmt, column)));
}

std::string_view Stmt::text_view_at(int column) const {
    auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
    if (!text) return {};
    return {text, static_cast<size_t>(sqlite3_column_bytes(m_stmt, column))};
}

bool Stmt::is_null(int column) const { return sqlite3_column_type(m_stmt, column) == SQLITE_NULL; }

std::optional<Db> Db::open(const std::string& path, std::string& error, std::optional<int> max_version,
                           const UpdateProgress& progress) {
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) {
        error = raw ? message_of(raw) : "out of memory";
        sqlite3_close(raw);
        return std::nullopt;
    }
    Db db(raw);
    try {
        sqlite3_busy_timeout(raw, kBusyTimeoutMs);
        // Pages freed by deletes and index merges are given back to the file
        // system a little at a time (Db::give_back_free_pages). Set before the
        // journal mode: switching to WAL writes the file's first page, and a
        // new store's mode is fixed from then on. An old store without it
        // takes it at its next VACUUM.
        db.exec("PRAGMA auto_vacuum=INCREMENTAL");
        db.exec("PRAGMA journal_mode=WAL");
        // NORMAL in WAL mode keeps every committed transaction across a crash
        // of this process; only a power cut may lose the last ones.
        db.exec("PRAGMA synchronous=NORMAL");
        // After a big copy the journal shrinks back once it is copied over.
        db.exec("PRAGMA journal_size_limit=" + std::to_string(kJournalSizeLimitBytes));
        db.exec("PRAGMA foreign_keys=ON");
        // Pages read stay in memory up to 16 MiB a connection. SQLite's own
        // 2 MiB is less than the notes' texts a search of 10,000 notes reads,
        // and than the clip rows a search's candidates, most among the newest
        // clips, take: each search read them all from the file again.
        db.exec("PRAGMA cache_size=-16384");
        // The migrations and the index triggers call the search functions.
        register_search_functions(raw);
        register_body_function(raw);
        register_extras_function(raw);
        register_hash_functions(raw);
        db.migrate(max_version.value_or(static_cast<int>(kMigrations.size())), progress);
    } catch (const DbError& e) {
        error = e.text;
        return std::nullopt;
    }
    return db;
}

Db::Db(Db&& other) noexcept : m_db(other.m_db) { other.m_db = nullptr; }

Db::Db(sqlite3* db) : m_db(db) { keep_statements_of(db); }

Db::~Db() {
    if (m_db) drop_statements_of(m_db);
    if (m_db) sqlite3_close_v2(m_db);
}

void Db::exec(std::string_view sql) {
    std::string owned(sql);
    char* message = nullptr;
    if (sqlite3_exec(m_db, owned.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        std::string text = message ? message : message_of(m_db);
        sqlite3_free(message);
        throw DbError{text};
    }
}

int64_t Db::last_insert_rowid() const { return sqlite3_last_insert_rowid(m_db); }

int Db::changes() const { return sqlite3_changes(m_db); }

int Db::schema_version() {
    Stmt stmt(m_db, "PRAGMA user_version");
    stmt.step();
    return static_cast<int>(stmt.int_at(0));
}

std::string Db::read_prefix(const char* table, const char* column, int64_t rowid, size_t bytes) {
    sqlite3_blob* blob = nullptr;
    if (sqlite3_blob_open(m_db, "main", table, column, rowid, 0, &blob) != SQLITE_OK) {
        sqlite3_blob_close(blob);
        return {};
    }
    std::string out(std::min(bytes, static_cast<size_t>(sqlite3_blob_bytes(blob))), '\0');
    if (!out.empty() && sqlite3_blob_read(blob, out.data(), static_cast<int>(out.size()), 0) != SQLITE_OK) out.clear();
    sqlite3_blob_close(blob);
    return out;
}

void Db::give_back_free_pages(int most) {
    {
        // Read and let go before writing: a read left open would keep this
        // connection on an old snapshot, and its write would be refused.
        Stmt free_pages(m_db, "PRAGMA freelist_count");
        free_pages.step();
        if (free_pages.int_at(0) < kFreePagesKept) return;
    }
    Stmt vacuum(m_db, "PRAGMA incremental_vacuum(" + std::to_string(most) + ")");
    while (vacuum.step()) {
    }
}

bool Db::checkpoint_journal() {
    // The journal's length in pages, which a checkpoint leaves as it was.
    int64_t journal_pages = 0;
    {
        Stmt passive(m_db, "PRAGMA wal_checkpoint(PASSIVE)");
        if (passive.step()) journal_pages = passive.int_at(1);
    }
    // The journal starts again from its beginning only after a checkpoint
    // that copied all of it. Under copies that never pause a passive one
    // never catches up, and the journal grew until the disk was full.
    if (journal_pages <= kJournalPagesKept) return true;
    return restart_journal(kRestartWaitMs);
}

bool Db::restart_journal(int wait_ms) {
    struct ShortWait {
        sqlite3* db;
        ~ShortWait() { sqlite3_busy_timeout(db, kBusyTimeoutMs); }
    } short_wait{m_db};
    sqlite3_busy_timeout(m_db, wait_ms);
    const int rc = sqlite3_wal_checkpoint_v2(m_db, nullptr, SQLITE_CHECKPOINT_RESTART, nullptr, nullptr);
    if (rc != SQLITE_OK && rc != SQLITE_BUSY && rc != SQLITE_LOCKED) throw DbError{message_of(m_db)};
    return rc == SQLITE_OK;
}

bool Db::mostly_free() {
    Stmt free_pages(m_db, "PRAGMA freelist_count");
    Stmt all_pages(m_db, "PRAGMA page_count");
    free_pages.step();
    all_pages.step();
    return free_pages.int_at(0) * 4 > all_pages.int_at(0);
}

namespace {

// SQLite's progress handler runs every this many virtual machine steps (a
// few microseconds of work), in every statement of the connection: the
// migrations' own and those FTS5 and VACUUM run inside them.
constexpr int kProgressSteps = 10'000;

struct ProgressTeller {
    const UpdateProgress& progress;
    int from;
    int to;
    std::chrono::steady_clock::time_point next;

    static int on_steps(void* self) {
        auto& teller = *static_cast<ProgressTeller*>(self);
        const auto now = std::chrono::steady_clock::now();
        if (now >= teller.next) {
            teller.next = now + teller.progress.every;
            teller.progress.tell(teller.from, teller.to);
        }
        return 0;  // never interrupts the work
    }
};

}  // namespace

void Db::migrate(int target, const UpdateProgress& progress) {
    int version = schema_version();
    if (version > static_cast<int>(kMigrations.size())) {
        throw DbError{"the database was written by a newer version (schema " + std::to_string(version) + ")"};
    }
    const int first = version;
    std::optional<ProgressTeller> teller;
    if (progress.tell && first > 0 && first < target) {
        teller.emplace(ProgressTeller{progress, first, target, std::chrono::steady_clock::now() + progress.every});
        progress.tell(first, target);
        sqlite3_progress_handler(m_db, kProgressSteps, &ProgressTeller::on_steps, &*teller);
    }
    struct Quiet {
        sqlite3* db;
        bool on;
        ~Quiet() {
            if (on) sqlite3_progress_handler(db, 0, nullptr, nullptr);
        }
    } quiet{m_db, teller.has_value()};
    for (int i = version; i < target; ++i) {
        const bool rebuilds = std::find(kClipsRebuilt.begin(), kClipsRebuilt.end(), i + 1) != kClipsRebuilt.end();
        // Outside the transaction: SQLite ignores the pragma inside one.
        if (rebuilds) exec("PRAGMA foreign_keys=OFF");
        struct KeysBack {
            sqlite3* db;
            bool on;
            ~KeysBack() {
                if (on) sqlite3_exec(db, "PRAGMA foreign_keys=ON", nullptr, nullptr, nullptr);
            }
        } keys_back{m_db, rebuilds};
        exec("BEGIN IMMEDIATE");
        try {
            exec(kMigrations[static_cast<size_t>(i)]);
            if (rebuilds) {
                Stmt broken(m_db, "PRAGMA foreign_key_check");
                if (broken.step()) throw DbError{"a row refers to one the store update did not keep"};
            }
            exec("PRAGMA user_version=" + std::to_string(i + 1));
            exec("COMMIT");
        } catch (const DbError&) {
            exec("ROLLBACK");
            throw;
        }
    }
    // A migration that drops or rebuilds tables (as the one that dropped the
    // stored first lines) leaves their pages free in the file: give them back
    // once, right after it.
    const bool shrunk = std::any_of(kRowsShrunk.begin(), kRowsShrunk.end(),
                                    [&](int version) { return first < version && version <= target; });
    if (first > 0 && first < target && (shrunk || mostly_free())) exec("VACUUM");
}

Savepoint::Savepoint(Db& db) : m_db(db), m_outermost(sqlite3_get_autocommit(db.handle()) != 0) {
    m_db.exec(m_outermost ? "BEGIN IMMEDIATE" : "SAVEPOINT op");
}

Savepoint::~Savepoint() {
    if (m_done) return;
    try {
        if (m_outermost) {
            m_db.exec("ROLLBACK");
        } else {
            m_db.exec("ROLLBACK TO op");
            m_db.exec("RELEASE op");
        }
    } catch (const DbError&) {
    }
}

void Savepoint::release() {
    m_db.exec(m_outermost ? "COMMIT" : "RELEASE op");
    m_done = true;
}

}  // namespace qf::host
