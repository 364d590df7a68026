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
-- Schema 1 records carry no id (NULL): each is kept.
CREATE UNIQUE INDEX IF NOT EXISTS quenta_records_record_id ON quenta_records (record_id);
CREATE INDEX IF NOT EXISTS quenta_records_ended ON quenta_records (ended);
CREATE INDEX IF NOT EXISTS quenta_records_station ON quenta_records (station, ended);
CREATE INDEX IF NOT EXISTS quenta_records_slot ON quenta_records (station, slot);
CREATE INDEX IF NOT EXISTS quenta_records_serial ON quenta_records (serial);

-- Lines that are not JSON (or not an object) land here with the reason,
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
  EXCEPTION WHEN invalid_text_representation OR untranslatable_character THEN
    INSERT INTO quenta_rejected (line, reason) VALUES (line, SQLERRM);
    RETURN;
  END;
  IF jsonb_typeof(r) <> 'object' THEN
    INSERT INTO quenta_rejected (line, reason) VALUES (line, 'not a JSON object');
    RETURN;
  END IF;
  INSERT INTO quenta_records (rec) VALUES (r) ON CONFLICT (record_id) DO NOTHING;
END
$$ SECURITY DEFINER SET search_path = public, pg_temp;
-- The collector's role is given this function and nothing else:
--   GRANT EXECUTE ON FUNCTION quenta_record_in(text) TO rsyslog;
REVOKE ALL ON FUNCTION quenta_record_in(text) FROM PUBLIC;

COMMIT;
