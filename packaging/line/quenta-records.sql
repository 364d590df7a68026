-- The line's records database: one row per job record, the record as the
-- station wrote it (jsonb), its record_id unique so a record sent twice
-- (a connection broken before the collector's answer) is kept once.
-- Run once as the database's owner: psql -d quenta -f quenta-records.sql
BEGIN;

CREATE TABLE IF NOT EXISTS quenta_records (
  id        bigserial PRIMARY KEY,
  received  timestamptz NOT NULL DEFAULT now(),
  rec       jsonb NOT NULL,
  record_id text GENERATED ALWAYS AS (rec->>'record_id') STORED,
  ended     text GENERATED ALWAYS AS (rec->>'ended') STORED,      -- UTC, ISO 8601: sorts as time
  station   text GENERATED ALWAYS AS (rec->>'station') STORED,
  slot      text GENERATED ALWAYS AS (rec->>'slot') STORED,
  serial    text GENERATED ALWAYS AS (rec->>'usb_serial') STORED
);
-- Reports read the table whole; an insert-only table is otherwise vacuumed
-- (and its rows marked all-visible for index-only reads) only after a fifth
-- of it is new.
ALTER TABLE quenta_records SET (autovacuum_vacuum_insert_scale_factor = 0.01);

-- What quenta-report needs of a record, in one short text made once at
-- insert, so a year's report does not turn every jsonb back into text:
--   q1 US id US started US ended US utc_offset US station US version US slot
--   US usb_serial US group US image_md5 US firmware US result US cause US next_step
-- (US the unit separator, 0x1F; id "i" for a record with a record_id, which
-- the table holds once, or "l" + the record's MD5 where it has none, to tell
-- copies of it apart). NULL for anything the report reader might judge
-- otherwise than a plain record (a type it does not take, a number out of
-- range, a nested value, a separator in a text, a long text): the report
-- reads those rows whole. Times are checked by the reader. A later form
-- starts otherwise than "q1".
CREATE OR REPLACE FUNCTION quenta_report_row(r jsonb) RETURNS text
LANGUAGE plpgsql IMMUTABLE PARALLEL SAFE AS $$
DECLARE
  k text;
  v jsonb;
  t text;
  row text;
BEGIN
  IF jsonb_typeof(r) <> 'object' THEN RETURN NULL; END IF;
  FOR k, v IN SELECT key, value FROM jsonb_each(r) LOOP
    t := jsonb_typeof(v);
    CONTINUE WHEN t = 'null';
    IF t IN ('object', 'array') THEN RETURN NULL; END IF;
    IF k IN ('started', 'ended', 'utc_offset', 'station', 'version', 'port', 'usb_location', 'usb_serial',
             'key_hash', 'package_url', 'image_md5', 'result', 'shown', 'shown_in', 'cause', 'cause_words',
             'next_step', 'record_id', 'firmware', 'unit', 'judged') THEN
      IF t <> 'string' THEN RETURN NULL; END IF;
    ELSIF k IN ('schema', 'slot', 'group', 'package_bytes', 'blocks_sent', 'blocks_total', 'fetch_ms',
                'transfer_ms', 'unit_attempt') THEN
      IF t <> 'number' OR v::text !~ '^-?[0-9]+$' THEN RETURN NULL; END IF;
    ELSIF k = 'slot_suspect' THEN
      IF t <> 'boolean' THEN RETURN NULL; END IF;
    END IF;
  END LOOP;
  -- A job without a serial number counts as the unit the station took it to
  -- be, and a slot's failures are weighed by what the station said of them
  -- (its mark, a failure it took for the unit's); this row carries neither:
  -- read whole.
  IF coalesce(r->>'usb_serial', '') = '' AND coalesce(r->>'unit', '') <> '' THEN RETURN NULL; END IF;
  IF coalesce(r->>'slot_suspect', '') = 'true' OR coalesce(r->>'judged', '') = 'unit' THEN RETURN NULL; END IF;
  -- Every number left is an integer; JSON null stands for the field's absence.
  IF coalesce(nullif(r->'schema', 'null')::numeric, 0) NOT BETWEEN 1 AND 2
     OR coalesce(r->>'result', '') = ''
     OR coalesce(nullif(r->'slot', 'null')::numeric, 0) NOT BETWEEN 0 AND 10
     OR coalesce(nullif(r->'group', 'null')::numeric, -1) NOT BETWEEN -1 AND 4
     OR coalesce(nullif(r->'blocks_sent', 'null')::numeric, 0) NOT BETWEEN 0 AND 4294967295
     OR coalesce(nullif(r->'blocks_total', 'null')::numeric, 0) NOT BETWEEN 0 AND 4294967295
     OR coalesce(nullif(r->'unit_attempt', 'null')::numeric, 0) NOT BETWEEN 0 AND 4294967295 THEN
    RETURN NULL;
  END IF;
  row := concat_ws(E'\x1f', 'q1',
    CASE WHEN coalesce(r->>'record_id', '') = '' THEN 'l' || md5(r::text) ELSE 'i' END,
    coalesce(r->>'started', ''), coalesce(r->>'ended', ''), coalesce(r->>'utc_offset', '+00:00'),
    coalesce(r->>'station', ''), coalesce(r->>'version', ''), coalesce(r->>'slot', '0'),
    coalesce(r->>'usb_serial', ''), coalesce(r->>'group', '-1'), coalesce(r->>'image_md5', ''),
    coalesce(r->>'firmware', ''), r->>'result', coalesce(r->>'cause', 'none'), coalesce(r->>'next_step', ''));
  -- Kept short: it is held in an index too (whose entries are limited).
  IF octet_length(row) > 1000 OR array_length(string_to_array(row, E'\x1f'), 1) <> 15 THEN RETURN NULL; END IF;
  RETURN row;
END
$$;
-- Made for the rows already there when an older table is brought up to date
-- (once; it rewrites the table).
ALTER TABLE quenta_records ADD COLUMN IF NOT EXISTS report_row text
  GENERATED ALWAYS AS (quenta_report_row(rec)) STORED;
-- Rows stored before the report row left out what the station said of a
-- slot or a failure kept a report row that drops it: made again (an update
-- makes a stored column anew), so that they are read whole.
UPDATE quenta_records SET rec = rec
 WHERE report_row IS NOT NULL AND (rec->>'slot_suspect' = 'true' OR rec->>'judged' = 'unit');
-- Read from the index alone; the few rows without one through the second.
CREATE INDEX IF NOT EXISTS quenta_records_report ON quenta_records (id) INCLUDE (report_row);
CREATE INDEX IF NOT EXISTS quenta_records_read_whole ON quenta_records (id) WHERE report_row IS NULL;

-- Schema 1 records carry no id (NULL): each is kept.
CREATE UNIQUE INDEX IF NOT EXISTS quenta_records_record_id ON quenta_records (record_id);
CREATE INDEX IF NOT EXISTS quenta_records_ended ON quenta_records (ended);
CREATE INDEX IF NOT EXISTS quenta_records_station ON quenta_records (station, ended);
CREATE INDEX IF NOT EXISTS quenta_records_slot ON quenta_records (station, slot);
CREATE INDEX IF NOT EXISTS quenta_records_serial ON quenta_records (serial);

-- Lines that are not JSON (or not an object), or that the database cannot
-- store (nested too deep, an id too long to index), land here with the reason,
-- instead of holding up the collector's queue for ever.
CREATE TABLE IF NOT EXISTS quenta_rejected (
  id       bigserial PRIMARY KEY,
  received timestamptz NOT NULL DEFAULT now(),
  line     text NOT NULL,
  reason   text NOT NULL
);

-- What the collector calls for each line it receives.
CREATE OR REPLACE FUNCTION quenta_record_in(line text) RETURNS void
LANGUAGE plpgsql AS $$
DECLARE
  r jsonb;
BEGIN
  BEGIN
    r := line::jsonb;
  EXCEPTION WHEN invalid_text_representation OR untranslatable_character OR program_limit_exceeded THEN
    INSERT INTO quenta_rejected (line, reason) VALUES (line, SQLERRM);
    RETURN;
  END;
  IF jsonb_typeof(r) <> 'object' THEN
    INSERT INTO quenta_rejected (line, reason) VALUES (line, 'not a JSON object');
    RETURN;
  END IF;
  BEGIN
    INSERT INTO quenta_records (rec) VALUES (r) ON CONFLICT (record_id) DO NOTHING;
  EXCEPTION WHEN program_limit_exceeded THEN
    -- A record id too long for its index: kept here, the queue goes on.
    INSERT INTO quenta_rejected (line, reason) VALUES (line, SQLERRM);
  END;
END
$$ SECURITY DEFINER SET search_path = public, pg_temp;
-- The collector's role is given this function and nothing else:
--   GRANT EXECUTE ON FUNCTION quenta_record_in(text) TO rsyslog;
REVOKE ALL ON FUNCTION quenta_record_in(text) FROM PUBLIC;

COMMIT;
