-- The line's records database: one row per job record, the record as the
-- station wrote it (jsonb), its record_id unique so a record sent twice
-- (a connection broken before the collector's answer) is kept once.
-- Run as the database's owning role, which is no superuser (docs/collector.md,
-- "The collector"); every name is looked up in pg_catalog first and
-- the line's own objects are named with their schema, so that nothing a user
-- may create in "public" is ever called in their place.
BEGIN;
SET LOCAL search_path = pg_catalog, pg_temp;

-- The records by month (the local month each job started in, or for a
-- record without a start the month it arrived): a month of the past is
-- detached and archived whole (docs/collector.md), the figures below stay.
-- A table of an older quenta-records.sql, in one piece, is set aside here
-- and moved into the months at the end of this file.
DO $$
DECLARE
  ix text;
BEGIN
  IF (SELECT c.relkind FROM pg_catalog.pg_class c WHERE c.oid = to_regclass('public.quenta_records')) = 'r' THEN
    ALTER TABLE public.quenta_records RENAME TO quenta_records_before;
    FOR ix IN SELECT i.relname FROM pg_catalog.pg_index x JOIN pg_catalog.pg_class i ON i.oid = x.indexrelid
               WHERE x.indrelid = 'public.quenta_records_before'::regclass LOOP
      EXECUTE format('ALTER INDEX public.%I RENAME TO %I', ix, ix || '_before');
    END LOOP;
    DROP TRIGGER IF EXISTS quenta_rollup ON public.quenta_records_before;
    ALTER SEQUENCE public.quenta_records_id_seq OWNED BY NONE;
  END IF;
END $$;
CREATE SEQUENCE IF NOT EXISTS public.quenta_records_id_seq;
CREATE TABLE IF NOT EXISTS public.quenta_records (
  id        bigint NOT NULL DEFAULT nextval('public.quenta_records_id_seq'),
  received  timestamptz NOT NULL DEFAULT now(),
  month     date NOT NULL DEFAULT date_trunc('month', now())::date,
  rec       jsonb NOT NULL,
  record_id text GENERATED ALWAYS AS (rec->>'record_id') STORED,
  ended     text GENERATED ALWAYS AS (rec->>'ended') STORED,      -- UTC, ISO 8601: sorts as time
  station   text GENERATED ALWAYS AS (rec->>'station') STORED,
  slot      text GENERATED ALWAYS AS (rec->>'slot') STORED,
  serial    text GENERATED ALWAYS AS (rec->>'usb_serial') STORED,
  PRIMARY KEY (id, month)
) PARTITION BY RANGE (month);
ALTER SEQUENCE public.quenta_records_id_seq OWNED BY public.quenta_records.id;
-- Records of months no partition is made for (a date years away) land here.
CREATE TABLE IF NOT EXISTS public.quenta_records_other PARTITION OF public.quenta_records DEFAULT;
-- Reports read the table whole; an insert-only table is otherwise vacuumed
-- (and its rows marked all-visible for index-only reads) only after a fifth
-- of it is new: each month's partition is made with a smaller share
-- (quenta_month_partition).
ALTER TABLE public.quenta_records_other SET (autovacuum_vacuum_insert_scale_factor = 0.01);
-- Who sent it: the collector's word for the peer (its address).
ALTER TABLE public.quenta_records ADD COLUMN IF NOT EXISTS sender text;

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
CREATE OR REPLACE FUNCTION public.quenta_report_row(r jsonb) RETURNS text
LANGUAGE plpgsql IMMUTABLE PARALLEL SAFE SET search_path = pg_catalog, pg_temp AS $$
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
  -- More blocks acknowledged than sent: the reader sets the record aside,
  -- which it can judge only whole.
  IF coalesce(nullif(r->'blocks_total', 'null')::numeric, 0) > 0
     AND coalesce(nullif(r->'blocks_sent', 'null')::numeric, 0) > (r->>'blocks_total')::numeric THEN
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
ALTER TABLE public.quenta_records ADD COLUMN IF NOT EXISTS report_row text
  GENERATED ALWAYS AS (public.quenta_report_row(rec)) STORED;
-- Rows stored under an older form of the function that now are read whole
-- (what the station said of a slot or a failure, counters past their
-- totals) are made again: an update makes a stored column anew.
UPDATE public.quenta_records SET rec = rec
 WHERE report_row IS NOT NULL AND public.quenta_report_row(rec) IS NULL;
-- Read from the index alone; the few rows without one through the second.
CREATE INDEX IF NOT EXISTS quenta_records_report ON public.quenta_records (id) INCLUDE (report_row);
CREATE INDEX IF NOT EXISTS quenta_records_read_whole ON public.quenta_records (id) WHERE report_row IS NULL;

-- Schema 1 records carry no id (NULL): each is kept. Each id is kept once by
-- quenta_record_ids below (an index of the months cannot hold it once).
CREATE INDEX IF NOT EXISTS quenta_records_record_id ON public.quenta_records (record_id);
CREATE INDEX IF NOT EXISTS quenta_records_ended ON public.quenta_records (ended);
CREATE INDEX IF NOT EXISTS quenta_records_station ON public.quenta_records (station, ended);
CREATE INDEX IF NOT EXISTS quenta_records_slot ON public.quenta_records (station, slot);
CREATE INDEX IF NOT EXISTS quenta_records_serial ON public.quenta_records (serial);

-- "2026-12-17T08:30:05.123Z" as ms since 1970; NULL for anything else, as
-- the reader takes it (a date of the calendar from 1970, a 60th second).
CREATE OR REPLACE FUNCTION public.quenta_utc_ms(t text) RETURNS bigint
LANGUAGE plpgsql IMMUTABLE PARALLEL SAFE SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  y int; mo int; d int; h int; mi int; s int; days int;
BEGIN
  IF t IS NULL OR t !~ '^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}Z$' THEN RETURN NULL; END IF;
  y := substr(t, 1, 4)::int; mo := substr(t, 6, 2)::int; d := substr(t, 9, 2)::int;
  h := substr(t, 12, 2)::int; mi := substr(t, 15, 2)::int; s := substr(t, 18, 2)::int;
  days := CASE WHEN mo = 2 THEN (CASE WHEN (y % 4 = 0 AND y % 100 <> 0) OR y % 400 = 0 THEN 29 ELSE 28 END)
               WHEN mo IN (4, 6, 9, 11) THEN 30 ELSE 31 END;
  IF y < 1970 OR mo < 1 OR mo > 12 OR d < 1 OR d > days OR h > 23 OR mi > 59 OR s > 60 THEN
    RETURN NULL;
  END IF;
  RETURN (make_date(y, mo, d) - date '1970-01-01')::bigint * 86400000 + h * 3600000::bigint + mi * 60000 + s * 1000
         + substr(t, 21, 3)::int;
END
$$;

-- Every record id stored, once, with the digest of the record and its
-- month: a record sent again is known by it whatever its month, also once
-- its month is archived; another content under the id is told by the
-- digest.
CREATE TABLE IF NOT EXISTS public.quenta_record_ids (
  record_id text PRIMARY KEY,
  digest    text NOT NULL,  -- md5 of the record as the database holds it
  month     date NOT NULL
);

-- The months archived (quenta_detach_month): their records are known by
-- their ids, kept elsewhere.
CREATE TABLE IF NOT EXISTS public.quenta_archived (
  month    date PRIMARY KEY,
  detached timestamptz NOT NULL DEFAULT now()
);

-- Whether the figures are out of step with the records: rows were deleted
-- or the table emptied some other way than a month's archive. quenta-report
-- then reads records and says so; quenta_rollup_rebuild() makes them anew.
CREATE TABLE IF NOT EXISTS public.quenta_figures_state (
  one   boolean PRIMARY KEY DEFAULT true CHECK (one),
  stale boolean NOT NULL DEFAULT false,
  since timestamptz
);
INSERT INTO public.quenta_figures_state DEFAULT VALUES ON CONFLICT DO NOTHING;

-- The local month a record's job started in; NULL for no start.
CREATE OR REPLACE FUNCTION public.quenta_month(r jsonb) RETURNS date
LANGUAGE plpgsql IMMUTABLE PARALLEL SAFE SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  ms bigint := public.quenta_utc_ms(r->>'started');
  t text := r->>'utc_offset';
  minutes int := 0;
BEGIN
  IF ms IS NULL THEN RETURN NULL; END IF;
  IF t ~ '^[+-][0-9]{2}:[0-9]{2}$' THEN
    minutes := (CASE WHEN left(t, 1) = '-' THEN -1 ELSE 1 END) * (substr(t, 2, 2)::int * 60 + substr(t, 5, 2)::int);
  END IF;
  RETURN date_trunc('month', date '1970-01-01' + floor((ms + minutes * 60000::bigint) / 86400000.0)::int)::date;
END
$$;

-- The month's partition, made where it is missing and the month is one a
-- line keeps (two years back to next month); false: the month's records go
-- to quenta_records_other.
CREATE OR REPLACE FUNCTION public.quenta_month_partition(m date) RETURNS boolean
LANGUAGE plpgsql SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  name text := 'quenta_records_' || to_char(m, 'YYYY_MM');
BEGIN
  IF to_regclass('public.' || name) IS NOT NULL THEN RETURN true; END IF;
  IF m < date_trunc('month', now() - interval '25 months') OR m > date_trunc('month', now() + interval '1 month') THEN
    RETURN false;
  END IF;
  BEGIN
    EXECUTE format('CREATE TABLE public.%I PARTITION OF public.quenta_records FOR VALUES FROM (%L) TO (%L) '
                   'WITH (autovacuum_vacuum_insert_scale_factor = 0.01)', name, m, (m + interval '1 month')::date);
  EXCEPTION WHEN duplicate_table THEN
    NULL;  -- another collector made it meanwhile
  WHEN OTHERS THEN
    RETURN false;  -- records of the month already wait in quenta_records_other
  END;
  RETURN true;
END
$$;

-- Stores a record once: 'stored', 'again' (its id is there with the same
-- content) or 'other' (its id is there with another; the first stays). A
-- record without an id (schema 1) is stored each time.
CREATE OR REPLACE FUNCTION public.quenta_store(r jsonb, sender text) RETURNS text
LANGUAGE plpgsql SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  m date := coalesce(public.quenta_month(r), date_trunc('month', now())::date);
  rid text := r->>'record_id';
  held text;
  held_month date;
BEGIN
  IF rid IS NOT NULL THEN
    INSERT INTO public.quenta_record_ids (record_id, digest, month) VALUES (rid, md5(r::text), m)
      ON CONFLICT (record_id) DO NOTHING;
    IF NOT FOUND THEN
      SELECT i.digest, i.month INTO held, held_month FROM public.quenta_record_ids i WHERE i.record_id = rid;
      -- A record gone from its month, which is not archived (a row deleted,
      -- a table restored from an older backup), is stored again.
      IF EXISTS (SELECT 1 FROM public.quenta_records q WHERE q.month = held_month AND q.record_id = rid)
         OR EXISTS (SELECT 1 FROM public.quenta_archived a WHERE a.month = held_month) THEN
        RETURN CASE WHEN held = md5(r::text) THEN 'again' ELSE 'other' END;
      END IF;
      UPDATE public.quenta_record_ids i SET digest = md5(r::text), month = m WHERE i.record_id = rid;
    END IF;
  END IF;
  PERFORM public.quenta_month_partition(m);
  INSERT INTO public.quenta_records (month, rec, sender) VALUES (m, r, sender);
  RETURN 'stored';
END
$$;

-- A month of the past out of the table (its figures and units stay): its
-- partition detached, to be archived and dropped (docs/collector.md):
--   SELECT public.quenta_detach_month('2026-01-01');   -- 'quenta_records_2026_01'
--   pg_dump -Fc -t public.quenta_records_2026_01 -f quenta_records_2026_01.dump quenta
--   DROP TABLE public.quenta_records_2026_01;
-- and back, to read its records again:
--   pg_restore -d quenta quenta_records_2026_01.dump
--   SELECT public.quenta_attach_month('2026-01-01');
CREATE OR REPLACE FUNCTION public.quenta_detach_month(m date) RETURNS text
LANGUAGE plpgsql SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  name text := 'quenta_records_' || to_char(date_trunc('month', m), 'YYYY_MM');
BEGIN
  IF to_regclass('public.' || name) IS NULL THEN
    RAISE EXCEPTION 'no month % in quenta_records', to_char(m, 'YYYY-MM');
  END IF;
  IF date_trunc('month', m) >= date_trunc('month', now()) THEN
    RAISE EXCEPTION 'the month % is not over', to_char(m, 'YYYY-MM');
  END IF;
  EXECUTE format('ALTER TABLE public.quenta_records DETACH PARTITION public.%I', name);
  INSERT INTO public.quenta_archived (month) VALUES (date_trunc('month', m)::date) ON CONFLICT DO NOTHING;
  RETURN name;
END
$$;
CREATE OR REPLACE FUNCTION public.quenta_attach_month(m date) RETURNS text
LANGUAGE plpgsql SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  first date := date_trunc('month', m)::date;
  name text := 'quenta_records_' || to_char(first, 'YYYY_MM');
BEGIN
  EXECUTE format('ALTER TABLE public.quenta_records ATTACH PARTITION public.%I FOR VALUES FROM (%L) TO (%L)', name,
                 first, (first + interval '1 month')::date);
  DELETE FROM public.quenta_archived a WHERE a.month = first;
  RETURN name;
END
$$;
REVOKE ALL ON FUNCTION public.quenta_month(jsonb), public.quenta_month_partition(date),
  public.quenta_store(jsonb, text), public.quenta_detach_month(date), public.quenta_attach_month(date) FROM PUBLIC;
REVOKE ALL ON TABLE public.quenta_record_ids, public.quenta_archived, public.quenta_figures_state FROM PUBLIC;

-- ---------------------------------------------------------------------------
-- What the report shows, kept up to date as each record is stored: in the
-- transaction of the row, by the table's own trigger, so that the figures
-- and the records never disagree. quenta-report --db reads these for its
-- figures and units and reads records only for what needs them (--jobs, a
-- unit's history, a window that does not start and end on whole hours).

-- A record as quenta-report judges it (the same rules as its reader of
-- files: a later schema, a field of the wrong type or out of range, a time
-- that is no time of the calendar, a job that ends before it starts or lasts
-- over a day, more blocks acknowledged than sent): `skip` names why it is no
-- job ('' for a job), and for a job what the figures count.
DO $$ BEGIN
  IF to_regtype('public.quenta_job') IS NULL THEN
    CREATE TYPE public.quenta_job AS (
      skip          text,     -- '', 'later_schema', 'fields_missing', 'not_json', 'implausible'
      started       bigint,   -- UTC ms since 1970
      lasted        integer,  -- ms
      utc_offset    smallint, -- minutes east of UTC
      station       text,     -- 'unknown' for none
      version       text,
      slot          smallint,
      grp           smallint, -- -1 none
      firmware      text,     -- the image's MD5 and the group's label, 'none'
      cause         text,
      result        smallint, -- 0 flashed, 1 failed, 2 refused (reached no unit)
      next_step     text,     -- '' none, or for a job that flashed
      marked        boolean,  -- the slot was suspect as it ended
      judged_unit   boolean,  -- the station took its failure for the unit's
      unit_key      text,     -- the serial, E'\x1f' || station || E'\x1f' || the station's name for it; NULL its own
      serialless    smallint  -- 0 a serial, 1 told apart by the station, 2 a unit of its own
    );
  END IF;
END $$;

CREATE OR REPLACE FUNCTION public.quenta_job_of(r jsonb) RETURNS public.quenta_job
LANGUAGE plpgsql IMMUTABLE PARALLEL SAFE SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  j public.quenta_job;
  v jsonb;
  t text;
  nested boolean;
  wrong boolean;
  ended bigint;
  sent numeric;
  total numeric;
  serial text;
  named text;
  md5 text;
  label text;
BEGIN
  IF jsonb_typeof(r) <> 'object' THEN j.skip := 'not_json'; RETURN j; END IF;
  -- A nested value makes no flat line; a field of the wrong kind no record.
  SELECT coalesce(bool_or(jsonb_typeof(e.value) IN ('object', 'array')), false),
         coalesce(bool_or(CASE
           WHEN jsonb_typeof(e.value) = 'null' THEN false
           WHEN e.key IN ('record_id', 'station', 'version', 'port', 'usb_location', 'usb_serial', 'key_hash',
                          'package_url', 'image_md5', 'result', 'shown', 'shown_in', 'cause', 'cause_words',
                          'next_step', 'firmware', 'unit', 'judged') THEN jsonb_typeof(e.value) <> 'string'
           WHEN e.key IN ('slot', 'group', 'package_bytes', 'blocks_sent', 'blocks_total', 'fetch_ms',
                          'transfer_ms', 'unit_attempt') THEN jsonb_typeof(e.value) <> 'number' OR e.value::text !~ '^-?[0-9]+$'
           WHEN e.key = 'slot_suspect' THEN jsonb_typeof(e.value) <> 'boolean'
           ELSE false END), false)
    INTO nested, wrong FROM jsonb_each(r) e;
  IF nested THEN j.skip := 'not_json'; RETURN j; END IF;
  v := r->'schema';
  IF v IS NULL OR jsonb_typeof(v) <> 'number' OR v::text !~ '^-?[0-9]+$' OR v::numeric < 1 OR v::numeric > 2 THEN
    j.skip := CASE WHEN jsonb_typeof(v) = 'number' AND coalesce(substring(v::text FROM '^-?[0-9]+'), '0')::numeric > 2
                   THEN 'later_schema' ELSE 'fields_missing' END;
    RETURN j;
  END IF;
  j.skip := 'fields_missing';
  IF wrong OR coalesce(nullif(r->'slot', 'null')::numeric, 0) NOT BETWEEN 0 AND 10
     OR coalesce(nullif(r->'group', 'null')::numeric, -1) NOT BETWEEN -1 AND 4
     OR coalesce(nullif(r->'blocks_sent', 'null')::numeric, 0) NOT BETWEEN 0 AND 4294967295
     OR coalesce(nullif(r->'blocks_total', 'null')::numeric, 0) NOT BETWEEN 0 AND 4294967295
     OR coalesce(nullif(r->'unit_attempt', 'null')::numeric, 0) NOT BETWEEN 0 AND 4294967295
     OR coalesce(nullif(r->'package_bytes', 'null')::numeric, 0) NOT BETWEEN -9223372036854775808 AND 9223372036854775807
     OR coalesce(nullif(r->'fetch_ms', 'null')::numeric, 0) NOT BETWEEN -9223372036854775808 AND 9223372036854775807
     OR coalesce(nullif(r->'transfer_ms', 'null')::numeric, 0) NOT BETWEEN -9223372036854775808 AND 9223372036854775807 THEN
    RETURN j;
  END IF;
  j.started := public.quenta_utc_ms(r->>'started');
  ended := public.quenta_utc_ms(r->>'ended');
  IF j.started IS NULL OR ended IS NULL OR jsonb_typeof(r->'started') <> 'string' OR jsonb_typeof(r->'ended') <> 'string'
     OR coalesce(r->>'result', '') = '' THEN
    RETURN j;
  END IF;
  t := r->>'utc_offset';
  IF t IS NULL THEN
    j.utc_offset := 0;
  ELSIF t ~ '^[+-][0-9]{2}:[0-9]{2}$' AND substr(t, 2, 2)::int <= 14 AND substr(t, 5, 2)::int <= 59 THEN
    j.utc_offset := (CASE WHEN left(t, 1) = '-' THEN -1 ELSE 1 END) * (substr(t, 2, 2)::int * 60 + substr(t, 5, 2)::int);
  ELSE
    RETURN j;
  END IF;
  -- Counted apart, not bent into the figures.
  sent := coalesce(nullif(r->'blocks_sent', 'null')::numeric, 0);
  total := coalesce(nullif(r->'blocks_total', 'null')::numeric, 0);
  IF ended < j.started OR ended - j.started > 86400000 OR (total > 0 AND sent > total) THEN
    j.skip := 'implausible';
    RETURN j;
  END IF;
  j.skip := '';
  j.lasted := (ended - j.started)::int;
  named := coalesce(r->>'station', '');
  j.station := coalesce(nullif(named, ''), 'unknown');
  j.version := coalesce(r->>'version', '');
  j.slot := coalesce(nullif(r->'slot', 'null')::numeric, 0)::smallint;
  j.grp := coalesce(nullif(r->'group', 'null')::numeric, -1)::smallint;
  md5 := coalesce(r->>'image_md5', '');
  label := coalesce(r->>'firmware', '');
  j.firmware := CASE WHEN md5 = '' THEN 'none' WHEN label = '' THEN md5 ELSE md5 || ' ' || label END;
  j.cause := coalesce(nullif(CASE WHEN r ? 'cause' AND jsonb_typeof(r->'cause') = 'string' THEN r->>'cause' ELSE 'none' END, ''), 'unknown');
  t := r->>'result';
  j.result := CASE WHEN t = 'success' THEN 0 WHEN t = 'refused' THEN 2 ELSE 1 END;
  j.next_step := CASE WHEN j.result = 0 THEN '' ELSE coalesce(r->>'next_step', '') END;
  j.marked := coalesce((r->>'slot_suspect')::boolean, false);
  j.judged_unit := coalesce(r->>'judged', '') = 'unit';
  serial := coalesce(r->>'usb_serial', '');
  IF serial <> '' THEN
    j.unit_key := serial;
    j.serialless := 0;
  ELSIF coalesce(r->>'unit', '') <> '' THEN
    -- The station's names of such units are its own: kept apart by station.
    j.unit_key := E'\x1f' || named || E'\x1f' || (r->>'unit');
    j.serialless := 1;
  ELSE
    j.serialless := 2;
  END IF;
  RETURN j;
END
$$;

-- The figures per local hour of the jobs' starts and what a report filters
-- and tables by. `units`: the jobs here that are their unit's first job (the
-- unit is counted where that job ran), `first_pass` of them those that
-- flashed it, `final` those whose unit's last job flashed it. `minutes`: bit
-- m set where a job ran in minute m of the hour, `points` where a job that
-- took no time (a refusal) was, `spill` the end (local ms) of the longest
-- job past the hour: production time to the minute; `spans` the jobs' own
-- local starts and ends while the row has 8 at most (a failure's row), so
-- that a few jobs far apart are timed to the millisecond. `bins`,
-- `counts`: how many jobs that flashed took each tenth of a second (job
-- times to 0.1 s). `first_start`/`last_end` (UTC ms, with their offsets) the
-- span; `marked_end` the earliest end of a job that left its slot suspect.
CREATE TABLE IF NOT EXISTS public.quenta_rollup (
  hour           bigint NOT NULL,   -- local hours since 1970
  station        text NOT NULL,
  slot           smallint NOT NULL,
  grp            smallint NOT NULL,
  firmware       text NOT NULL,
  cause          text NOT NULL,
  result         smallint NOT NULL,
  next_step      text NOT NULL,
  jobs           bigint NOT NULL DEFAULT 0,
  units          bigint NOT NULL DEFAULT 0,
  first_pass     bigint NOT NULL DEFAULT 0,
  final          bigint NOT NULL DEFAULT 0,
  without_serial bigint NOT NULL DEFAULT 0,
  told_apart     bigint NOT NULL DEFAULT 0,
  minutes        bigint NOT NULL DEFAULT 0,
  points         bigint NOT NULL DEFAULT 0,
  spill          bigint NOT NULL DEFAULT 0,
  spans          bigint[] NOT NULL DEFAULT '{}',
  bins           integer[] NOT NULL DEFAULT '{}',
  counts         integer[] NOT NULL DEFAULT '{}',
  first_start    bigint,
  first_offset   smallint,
  last_end       bigint,
  last_offset    smallint,
  marked_end     bigint,
  marked_offset  smallint,
  PRIMARY KEY (hour, station, slot, grp, firmware, cause, result, next_step)
);
-- A row is updated by every job of its hour: room on its page lets the
-- update stay on the page, its index untouched.
ALTER TABLE public.quenta_rollup SET (fillfactor = 50);

-- Each unit (by its key: the USB serial, or the station and the name the
-- station gave one without), as an MES asks of it: its first job (where it
-- counts), its last (whether it was flashed in the end), the last that
-- flashed it (with what, when, where), its jobs, the slots it was tried on
-- (each with its first job there), its failures by cause, and whether a job
-- told the operator to set it aside. `first_*` also name the first job's row
-- of quenta_rollup.
CREATE TABLE IF NOT EXISTS public.quenta_units (
  unit_key         text PRIMARY KEY,
  serial           text NOT NULL,     -- '' for a unit the station told apart
  jobs             integer NOT NULL,
  first_started    bigint NOT NULL,
  first_lasted     integer NOT NULL,
  first_offset     smallint NOT NULL,
  first_result     smallint NOT NULL,
  first_hour       bigint NOT NULL,
  first_station    text NOT NULL,
  first_slot       smallint NOT NULL,
  first_grp        smallint NOT NULL,
  first_firmware   text NOT NULL,
  first_cause      text NOT NULL,
  first_step       text NOT NULL,
  last_started     bigint NOT NULL,
  last_lasted      integer NOT NULL,
  last_offset      smallint NOT NULL,
  last_result      smallint NOT NULL,
  last_station     text NOT NULL,
  last_slot        smallint NOT NULL,
  flashed_started  bigint,
  flashed_offset   smallint,
  flashed_station  text,
  flashed_slot     smallint,
  flashed_firmware text,
  told_set_aside   boolean NOT NULL DEFAULT false,
  slots            smallint[] NOT NULL DEFAULT '{}',
  slot_started     bigint[] NOT NULL DEFAULT '{}',
  slot_lasted      integer[] NOT NULL DEFAULT '{}',
  causes           text[] NOT NULL DEFAULT '{}',
  cause_jobs       integer[] NOT NULL DEFAULT '{}'
);
-- The list of units in its order: never flashed first, then by the first
-- job's start and the serial.
CREATE INDEX IF NOT EXISTS quenta_units_listed ON public.quenta_units
  ((last_result <> 0) DESC, first_started, serial COLLATE "C", unit_key COLLATE "C");

-- What an MES asks of a unit: was it flashed, with what, when and where;
-- when it was first tried, how often, whether an operator was told to set
-- it aside. One row per unit; `unit` its serial, or for one without, the
-- name its station gave it and the station ("~Four-1/000001 at Line 2
-- station 4"). Times are UTC (timestamptz) with the station's offset then.
--   SELECT flashed, firmware, flashed_at, flashed_station, flashed_slot
--     FROM quenta_unit_answers WHERE usb_serial = 'QT0100000026';
CREATE OR REPLACE VIEW public.quenta_unit_answers AS
  SELECT CASE WHEN u.serial <> '' THEN u.serial
              ELSE split_part(u.unit_key, E'\x1f', 3) || ' at ' || split_part(u.unit_key, E'\x1f', 2) END AS unit,
         nullif(u.serial, '') AS usb_serial,
         u.last_result = 0 AS flashed,
         u.flashed_firmware AS firmware,
         to_timestamp(u.flashed_started / 1000.0) AS flashed_at,
         u.flashed_offset AS flashed_utc_offset,
         u.flashed_station, u.flashed_slot,
         u.jobs,
         to_timestamp(u.first_started / 1000.0) AS first_job, u.first_station, u.first_slot,
         CASE u.first_result WHEN 0 THEN 'success' ELSE 'failed' END AS first_result,
         to_timestamp(u.last_started / 1000.0) AS last_job, u.last_station, u.last_slot,
         CASE u.last_result WHEN 0 THEN 'success' ELSE 'failed' END AS last_result,
         u.told_set_aside
    FROM public.quenta_units u;
CREATE INDEX IF NOT EXISTS quenta_units_serial ON public.quenta_units (serial) WHERE serial <> '';

-- The failures, as a report weighs a slot: which units failed where.
CREATE TABLE IF NOT EXISTS public.quenta_failures (
  hour        bigint NOT NULL,
  station     text NOT NULL,
  slot        smallint NOT NULL,
  grp         smallint NOT NULL,
  unit_key    text,                 -- NULL: a unit of its own
  cause       text NOT NULL,
  judged_unit boolean NOT NULL,
  jobs        bigint NOT NULL DEFAULT 0
);
CREATE UNIQUE INDEX IF NOT EXISTS quenta_failures_key ON public.quenta_failures
  (hour, station, slot, grp, coalesce(unit_key, E'\x1e'), cause, judged_unit);

-- Records that are no job, by why; the station programs' versions.
CREATE TABLE IF NOT EXISTS public.quenta_skipped (
  reason  text PRIMARY KEY,
  records bigint NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS public.quenta_versions (
  version text PRIMARY KEY,
  seen    bigserial   -- in the order they came
);

-- A unit's row of quenta_rollup by its first job, moved by `delta`: its
-- count, whether that job flashed it, whether its last did.
CREATE OR REPLACE FUNCTION public.quenta_rollup_unit(u public.quenta_units, delta integer, flashed boolean) RETURNS void
LANGUAGE sql SET search_path = pg_catalog, pg_temp AS $$
  UPDATE public.quenta_rollup x
     SET units = x.units + delta,
         first_pass = x.first_pass + CASE WHEN u.first_result = 0 THEN delta ELSE 0 END,
         final = x.final + CASE WHEN flashed THEN delta ELSE 0 END
   WHERE x.hour = u.first_hour AND x.station = u.first_station AND x.slot = u.first_slot AND x.grp = u.first_grp
     AND x.firmware = u.first_firmware AND x.cause = u.first_cause AND x.result = u.first_result
     AND x.next_step = u.first_step
$$;

-- The minutes of its local hour (bits 0..59) a job from `local` (ms) lasting
-- `lasted` ms ran in; past the hour, the rollup's spill.
CREATE OR REPLACE FUNCTION public.quenta_minutes(local bigint, lasted integer, hour bigint) RETURNS bigint
LANGUAGE sql IMMUTABLE PARALLEL SAFE SET search_path = pg_catalog, pg_temp AS $$
  SELECT ((1::bigint << (l - f + 1)) - 1) << f
    FROM (SELECT ((local - hour * 3600000) / 60000)::int AS f,
                 least(59, ((local + greatest(lasted - 1, 0) - hour * 3600000) / 60000)::int) AS l) m
$$;

-- One record into the figures (the trigger below, and bringing an older
-- table's records in): its row of quenta_rollup, its failure, its unit, and
-- the unit's count where its first job ran.
CREATE OR REPLACE FUNCTION public.quenta_rollup_add(rec jsonb) RETURNS void
LANGUAGE plpgsql SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  j public.quenta_job := public.quenta_job_of(rec);
  job_hour bigint;
  job_local bigint;
  bits bigint := 0;
  marked boolean;
  tenth int;
  place int;
  u public.quenta_units;
  found_unit boolean := false;
  was_final boolean := false;
  own_first boolean := true;
  here_units int := 0;
  here_final int := 0;
BEGIN
  IF j.skip <> '' THEN
    INSERT INTO public.quenta_skipped AS s (reason, records) VALUES (j.skip, 1)
      ON CONFLICT (reason) DO UPDATE SET records = s.records + 1;
    RETURN;
  END IF;
  IF j.version <> '' THEN
    INSERT INTO public.quenta_versions (version) VALUES (j.version) ON CONFLICT DO NOTHING;
  END IF;
  job_local := j.started + j.utc_offset * 60000::bigint;
  job_hour := floor(job_local / 3600000.0)::bigint;
  bits := public.quenta_minutes(job_local, j.lasted, job_hour);
  marked := j.marked AND j.result <> 2 AND j.slot BETWEEN 1 AND 10;
  tenth := CASE WHEN j.result = 0 THEN j.lasted / 100 END;
  IF j.result <> 2 AND j.unit_key IS NULL THEN
    -- A unit of its own: its one job is its first and its last.
    here_units := 1;
    here_final := 1 - j.result;
  ELSIF j.result <> 2 THEN
    -- One unit's records one after another, however many collectors store
    -- them: the second waits for the first's figures to be there.
    PERFORM pg_advisory_xact_lock(hashtextextended(j.unit_key, 48));
    SELECT * INTO u FROM public.quenta_units x WHERE x.unit_key = j.unit_key FOR UPDATE;
    found_unit := FOUND;
    IF NOT found_unit THEN
      u.unit_key := j.unit_key;
      u.serial := CASE WHEN j.serialless = 0 THEN j.unit_key ELSE '' END;
      u.jobs := 0;
      u.slots := '{}'; u.slot_started := '{}'; u.slot_lasted := '{}'; u.causes := '{}'; u.cause_jobs := '{}';
      u.told_set_aside := false;
    ELSE
      -- The first job is the earliest (the first stored of a tie), the last
      -- the latest (the last stored of a tie), as a report reading the table
      -- finds them.
      own_first := j.started < u.first_started;
      was_final := u.last_result = 0;
      IF own_first THEN
        PERFORM public.quenta_rollup_unit(u, -1, was_final);
      END IF;
    END IF;
    IF own_first THEN
      u.first_started := j.started; u.first_lasted := j.lasted; u.first_offset := j.utc_offset;
      u.first_result := j.result; u.first_hour := job_hour; u.first_station := j.station; u.first_slot := j.slot;
      u.first_grp := j.grp; u.first_firmware := j.firmware; u.first_cause := j.cause; u.first_step := j.next_step;
    END IF;
    IF NOT found_unit OR j.started >= u.last_started THEN
      u.last_started := j.started; u.last_lasted := j.lasted; u.last_offset := j.utc_offset; u.last_result := j.result;
      u.last_station := j.station; u.last_slot := j.slot;
    END IF;
    IF j.result = 0 AND (u.flashed_started IS NULL OR j.started >= u.flashed_started) THEN
      u.flashed_started := j.started; u.flashed_offset := j.utc_offset; u.flashed_station := j.station;
      u.flashed_slot := j.slot; u.flashed_firmware := j.firmware;
    END IF;
    u.jobs := u.jobs + 1;
    u.told_set_aside := u.told_set_aside OR (j.result = 1 AND starts_with(j.next_step, 'set the terminal aside for repair'));
    -- The slots, each with its first job there (start, then length).
    place := array_position(u.slots, j.slot);
    IF place IS NULL THEN
      u.slots := u.slots || j.slot; u.slot_started := u.slot_started || j.started;
      u.slot_lasted := u.slot_lasted || j.lasted;
    ELSIF (j.started, j.lasted) < (u.slot_started[place], u.slot_lasted[place]) THEN
      u.slot_started[place] := j.started; u.slot_lasted[place] := j.lasted;
    END IF;
    IF j.result = 1 THEN
      place := array_position(u.causes, j.cause);
      IF place IS NULL THEN
        u.causes := u.causes || j.cause; u.cause_jobs := u.cause_jobs || 1;
      ELSE
        u.cause_jobs[place] := u.cause_jobs[place] + 1;
      END IF;
    END IF;
    INSERT INTO public.quenta_units AS x VALUES (u.*) ON CONFLICT (unit_key) DO UPDATE SET
      (serial, jobs, first_started, first_lasted, first_offset, first_result, first_hour, first_station, first_slot,
       first_grp, first_firmware, first_cause, first_step, last_started, last_lasted, last_offset, last_result,
       last_station, last_slot, flashed_started, flashed_offset, flashed_station, flashed_slot, flashed_firmware,
       told_set_aside, slots, slot_started, slot_lasted, causes, cause_jobs) =
      (excluded.serial, excluded.jobs, excluded.first_started, excluded.first_lasted, excluded.first_offset,
       excluded.first_result, excluded.first_hour, excluded.first_station, excluded.first_slot, excluded.first_grp,
       excluded.first_firmware, excluded.first_cause, excluded.first_step, excluded.last_started,
       excluded.last_lasted, excluded.last_offset, excluded.last_result, excluded.last_station, excluded.last_slot,
       excluded.flashed_started, excluded.flashed_offset, excluded.flashed_station, excluded.flashed_slot,
       excluded.flashed_firmware, excluded.told_set_aside, excluded.slots, excluded.slot_started,
       excluded.slot_lasted, excluded.causes, excluded.cause_jobs);
    IF own_first THEN
      -- Counted here, final as its last job went.
      here_units := 1;
      here_final := CASE WHEN u.last_result = 0 THEN 1 ELSE 0 END;
    ELSIF was_final <> (u.last_result = 0) THEN
      UPDATE public.quenta_rollup x
         SET final = x.final + CASE WHEN u.last_result = 0 THEN 1 ELSE -1 END
       WHERE x.hour = u.first_hour AND x.station = u.first_station AND x.slot = u.first_slot
         AND x.grp = u.first_grp AND x.firmware = u.first_firmware AND x.cause = u.first_cause
         AND x.result = u.first_result AND x.next_step = u.first_step;
    END IF;
  END IF;
  INSERT INTO public.quenta_rollup AS x (hour, station, slot, grp, firmware, cause, result, next_step, jobs, units,
                                         first_pass, final, without_serial, told_apart, minutes, points, spill, spans,
                                         bins, counts,
                                         first_start, first_offset, last_end, last_offset, marked_end, marked_offset)
  VALUES (job_hour, j.station, j.slot, j.grp, j.firmware, j.cause, j.result, j.next_step, 1, here_units,
          CASE WHEN j.result = 0 THEN here_units ELSE 0 END, here_final,
          CASE WHEN j.serialless <> 0 THEN 1 ELSE 0 END, CASE WHEN j.serialless = 1 THEN 1 ELSE 0 END,
          CASE WHEN j.lasted > 0 THEN bits ELSE 0 END, CASE WHEN j.lasted > 0 THEN 0 ELSE bits END,
          CASE WHEN job_local + j.lasted > (job_hour + 1) * 3600000 THEN job_local + j.lasted ELSE 0 END,
          ARRAY[job_local, job_local + j.lasted],
          CASE WHEN tenth IS NULL THEN '{}'::int[] ELSE ARRAY[tenth] END,
          CASE WHEN tenth IS NULL THEN '{}'::int[] ELSE ARRAY[1] END,
          j.started, j.utc_offset, j.started + j.lasted, j.utc_offset,
          CASE WHEN marked THEN j.started + j.lasted END, CASE WHEN marked THEN j.utc_offset END)
  ON CONFLICT (hour, station, slot, grp, firmware, cause, result, next_step) DO UPDATE SET
    jobs = x.jobs + 1,
    units = x.units + excluded.units,
    first_pass = x.first_pass + excluded.first_pass,
    final = x.final + excluded.final,
    without_serial = x.without_serial + excluded.without_serial,
    told_apart = x.told_apart + excluded.told_apart,
    minutes = x.minutes | excluded.minutes,
    points = x.points | excluded.points,
    spill = greatest(x.spill, excluded.spill),
    spans = CASE WHEN x.jobs < 8 THEN x.spans || excluded.spans ELSE '{}' END,
    -- Its time in tenths of a second: a bin of the row's, or a new one.
    bins = CASE WHEN tenth IS NULL OR tenth = ANY (x.bins) THEN x.bins ELSE x.bins || tenth END,
    counts = CASE WHEN tenth IS NULL THEN x.counts
                  WHEN tenth = ANY (x.bins)
                  THEN x.counts[:array_position(x.bins, tenth) - 1] || (x.counts[array_position(x.bins, tenth)] + 1)
                       || x.counts[array_position(x.bins, tenth) + 1:]
                  ELSE x.counts || 1 END,
    first_offset = CASE WHEN excluded.first_start < x.first_start THEN excluded.first_offset ELSE x.first_offset END,
    first_start = least(x.first_start, excluded.first_start),
    last_offset = CASE WHEN excluded.last_end > x.last_end THEN excluded.last_offset ELSE x.last_offset END,
    last_end = greatest(x.last_end, excluded.last_end),
    marked_offset = CASE WHEN excluded.marked_end < coalesce(x.marked_end, excluded.marked_end + 1)
                         THEN excluded.marked_offset ELSE x.marked_offset END,
    marked_end = least(x.marked_end, excluded.marked_end);
  IF j.result = 1 THEN
    INSERT INTO public.quenta_failures AS f (hour, station, slot, grp, unit_key, cause, judged_unit, jobs)
      VALUES (job_hour, j.station, j.slot, j.grp, j.unit_key, j.cause, j.judged_unit, 1)
      ON CONFLICT (hour, station, slot, grp, coalesce(unit_key, E'\x1e'), cause, judged_unit)
      DO UPDATE SET jobs = f.jobs + 1;
  END IF;
END
$$;

CREATE OR REPLACE FUNCTION public.quenta_rollup_trigger() RETURNS trigger
LANGUAGE plpgsql SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  PERFORM public.quenta_rollup_add(NEW.rec);
  RETURN NULL;
END
$$;
DROP TRIGGER IF EXISTS quenta_rollup ON public.quenta_records;
CREATE TRIGGER quenta_rollup AFTER INSERT ON public.quenta_records
  FOR EACH ROW EXECUTE FUNCTION public.quenta_rollup_trigger();
-- A record leaves the table only with its month's archive; rows deleted
-- otherwise leave the figures out of step, and say so.
CREATE OR REPLACE FUNCTION public.quenta_figures_stale() RETURNS trigger
LANGUAGE plpgsql SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  UPDATE public.quenta_figures_state SET stale = true, since = coalesce(since, now()) WHERE NOT stale;
  RETURN NULL;
END
$$;
DROP TRIGGER IF EXISTS quenta_records_deleted ON public.quenta_records;
CREATE TRIGGER quenta_records_deleted AFTER DELETE ON public.quenta_records
  FOR EACH ROW EXECUTE FUNCTION public.quenta_figures_stale();
DROP TRIGGER IF EXISTS quenta_records_emptied ON public.quenta_records;
CREATE TRIGGER quenta_records_emptied AFTER TRUNCATE ON public.quenta_records
  FOR EACH STATEMENT EXECUTE FUNCTION public.quenta_figures_stale();

-- The figures made anew from every record, at once rather than record by
-- record (an older table of millions brought up to date, a database loaded
-- in bulk with the trigger off): the same figures as the records stored one
-- after another in the order of their ids. Takes the tables' locks; the
-- line's collector waits meanwhile.
CREATE OR REPLACE FUNCTION public.quenta_rollup_rebuild() RETURNS void
LANGUAGE plpgsql SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  LOCK TABLE public.quenta_records IN SHARE MODE;
  TRUNCATE public.quenta_rollup, public.quenta_units, public.quenta_failures, public.quenta_skipped,
    public.quenta_versions;
  CREATE TEMP TABLE quenta_jobs ON COMMIT DROP AS
    SELECT q.id, j.*, floor((j.started + j.utc_offset * 60000::bigint) / 3600000.0)::bigint AS hour,
           j.started + j.utc_offset * 60000::bigint AS local
      FROM public.quenta_records q, LATERAL public.quenta_job_of(q.rec) j;
  INSERT INTO public.quenta_skipped (reason, records)
    SELECT skip, count(*) FROM quenta_jobs WHERE skip <> '' GROUP BY skip;
  DELETE FROM quenta_jobs WHERE skip <> '';
  INSERT INTO public.quenta_versions (version)
    SELECT version FROM quenta_jobs WHERE version <> '' GROUP BY version ORDER BY min(id);
  -- Each unit: its first job (the earliest, the first stored of a tie), its
  -- last (the latest, the last stored of a tie), the last that flashed it.
  INSERT INTO public.quenta_units
    SELECT f.unit_key, CASE WHEN f.serialless = 0 THEN f.unit_key ELSE '' END, a.jobs,
           f.started, f.lasted, f.utc_offset, f.result, f.hour, f.station, f.slot, f.grp, f.firmware, f.cause,
           f.next_step, l.started, l.lasted, l.utc_offset, l.result, l.station, l.slot,
           s.started, s.utc_offset, s.station, s.slot, s.firmware, a.told_set_aside,
           t.slots, t.slot_started, t.slot_lasted, coalesce(c.causes, '{}'), coalesce(c.cause_jobs, '{}')
      FROM (SELECT unit_key, count(*)::int AS jobs,
                   bool_or(result = 1 AND starts_with(next_step, 'set the terminal aside for repair')) AS told_set_aside,
                   (array_agg(id ORDER BY started, id))[1] AS first_id,
                   (array_agg(id ORDER BY started DESC, id DESC))[1] AS last_id,
                   (array_agg(id ORDER BY started DESC, id DESC) FILTER (WHERE result = 0))[1] AS flashed_id
              FROM quenta_jobs WHERE result <> 2 AND unit_key IS NOT NULL GROUP BY unit_key) a
      JOIN quenta_jobs f ON f.id = a.first_id
      JOIN quenta_jobs l ON l.id = a.last_id
      LEFT JOIN quenta_jobs s ON s.id = a.flashed_id
      JOIN (SELECT unit_key, array_agg(slot ORDER BY tried) AS slots, array_agg(started ORDER BY tried) AS slot_started,
                   array_agg(lasted ORDER BY tried) AS slot_lasted
              FROM (SELECT DISTINCT ON (unit_key, slot) unit_key, slot, started, lasted, id AS tried
                      FROM quenta_jobs WHERE result <> 2 AND unit_key IS NOT NULL
                     ORDER BY unit_key, slot, started, lasted, id) first_try
             GROUP BY unit_key) t ON t.unit_key = a.unit_key
      LEFT JOIN (SELECT unit_key, array_agg(cause ORDER BY first_failed) AS causes,
                        array_agg(jobs ORDER BY first_failed) AS cause_jobs
                   FROM (SELECT unit_key, cause, count(*)::int AS jobs, min(id) AS first_failed
                           FROM quenta_jobs WHERE result = 1 AND unit_key IS NOT NULL GROUP BY unit_key, cause) per_cause
                  GROUP BY unit_key) c ON c.unit_key = a.unit_key
     -- In the list's order: the list reads the table front to back.
     ORDER BY l.result <> 0 DESC, f.started, CASE WHEN f.serialless = 0 THEN f.unit_key ELSE '' END COLLATE "C",
              f.unit_key COLLATE "C";
  INSERT INTO public.quenta_rollup (hour, station, slot, grp, firmware, cause, result, next_step, jobs, units,
                                    first_pass, final, without_serial, told_apart, minutes, points, spill, spans, bins,
                                    counts, first_start, first_offset, last_end, last_offset, marked_end, marked_offset)
    SELECT k.hour, k.station, k.slot, k.grp, k.firmware, k.cause, k.result, k.next_step, k.jobs,
           coalesce(u.units, 0) + k.own, coalesce(u.first_pass, 0) + k.own_flashed,
           coalesce(u.final, 0) + k.own_flashed, k.without_serial, k.told_apart, k.minutes, k.points, k.spill,
           CASE WHEN k.jobs <= 8
                THEN (SELECT array_agg(y.v ORDER BY x.i, y.n) FROM unnest(k.starts, k.ends) WITH ORDINALITY AS x(s, e, i),
                             LATERAL (VALUES (1, x.s), (2, x.e)) AS y(n, v))
                ELSE '{}' END,
           coalesce(b.bins, '{}'), coalesce(b.counts, '{}'),
           k.first_start, k.first_offset, k.last_end, k.last_offset, k.marked_end, k.marked_offset
      FROM (SELECT hour, station, slot, grp, firmware, cause, result, next_step, count(*) AS jobs,
                   count(*) FILTER (WHERE result <> 2 AND unit_key IS NULL) AS own,
                   count(*) FILTER (WHERE result = 0 AND unit_key IS NULL) AS own_flashed,
                   count(*) FILTER (WHERE serialless <> 0) AS without_serial,
                   count(*) FILTER (WHERE serialless = 1) AS told_apart,
                   coalesce(bit_or(CASE WHEN lasted > 0 THEN public.quenta_minutes(local, lasted, hour) END), 0) AS minutes,
                   coalesce(bit_or(CASE WHEN lasted = 0 THEN public.quenta_minutes(local, lasted, hour) END), 0) AS points,
                   coalesce(max(CASE WHEN local + lasted > (hour + 1) * 3600000 THEN local + lasted END), 0) AS spill,
                   array_agg(local ORDER BY id) AS starts, array_agg(local + lasted ORDER BY id) AS ends,
                   (array_agg(started ORDER BY started, id))[1] AS first_start,
                   (array_agg(utc_offset ORDER BY started, id))[1] AS first_offset,
                   (array_agg(started + lasted ORDER BY started + lasted DESC, id))[1] AS last_end,
                   (array_agg(utc_offset ORDER BY started + lasted DESC, id))[1] AS last_offset,
                   min(started + lasted) FILTER (WHERE marked AND result <> 2 AND slot BETWEEN 1 AND 10) AS marked_end,
                   (array_agg(utc_offset ORDER BY started + lasted, id)
                      FILTER (WHERE marked AND result <> 2 AND slot BETWEEN 1 AND 10))[1] AS marked_offset
              FROM quenta_jobs GROUP BY hour, station, slot, grp, firmware, cause, result, next_step) k
      LEFT JOIN (SELECT first_hour, first_station, first_slot, first_grp, first_firmware, first_cause, first_result,
                        first_step, count(*) AS units, count(*) FILTER (WHERE first_result = 0) AS first_pass,
                        count(*) FILTER (WHERE last_result = 0) AS final
                   FROM public.quenta_units
                  GROUP BY first_hour, first_station, first_slot, first_grp, first_firmware, first_cause, first_result,
                           first_step) u
        ON (u.first_hour, u.first_station, u.first_slot, u.first_grp, u.first_firmware, u.first_cause, u.first_result,
            u.first_step) = (k.hour, k.station, k.slot, k.grp, k.firmware, k.cause, k.result, k.next_step)
      LEFT JOIN (SELECT hour, station, slot, grp, firmware, cause, result, next_step,
                        array_agg(tenth ORDER BY first_job) AS bins, array_agg(jobs ORDER BY first_job) AS counts
                   FROM (SELECT hour, station, slot, grp, firmware, cause, result, next_step, lasted / 100 AS tenth,
                                count(*)::int AS jobs, min(id) AS first_job
                           FROM quenta_jobs WHERE result = 0
                          GROUP BY hour, station, slot, grp, firmware, cause, result, next_step, lasted / 100) t
                  GROUP BY hour, station, slot, grp, firmware, cause, result, next_step) b
        ON (b.hour, b.station, b.slot, b.grp, b.firmware, b.cause, b.result, b.next_step)
           = (k.hour, k.station, k.slot, k.grp, k.firmware, k.cause, k.result, k.next_step);
  INSERT INTO public.quenta_failures (hour, station, slot, grp, unit_key, cause, judged_unit, jobs)
    SELECT hour, station, slot, grp, unit_key, cause, judged_unit, count(*)
      FROM quenta_jobs WHERE result = 1 GROUP BY hour, station, slot, grp, unit_key, cause, judged_unit;
  DROP TABLE quenta_jobs;
  UPDATE public.quenta_figures_state SET stale = false, since = NULL;
END
$$;

-- An older table's records moved into the months, each id once (the
-- figures, made from the same records, stay; made anew below where there
-- are none).
DO $$ BEGIN
  IF to_regclass('public.quenta_records_before') IS NOT NULL THEN
    PERFORM public.quenta_month_partition(m)
       FROM (SELECT DISTINCT coalesce(public.quenta_month(b.rec), date_trunc('month', b.received)::date) AS m
               FROM public.quenta_records_before b) months;
    ALTER TABLE public.quenta_records DISABLE TRIGGER quenta_rollup;
    INSERT INTO public.quenta_records (id, received, month, rec, sender)
      SELECT b.id, b.received, coalesce(public.quenta_month(b.rec), date_trunc('month', b.received)::date), b.rec, b.sender
        FROM public.quenta_records_before b ORDER BY b.id;
    ALTER TABLE public.quenta_records ENABLE TRIGGER quenta_rollup;
    DROP TABLE public.quenta_records_before;
  END IF;
  INSERT INTO public.quenta_record_ids (record_id, digest, month)
    SELECT DISTINCT ON (q.record_id) q.record_id, md5(q.rec::text), q.month FROM public.quenta_records q
     WHERE q.record_id IS NOT NULL ORDER BY q.record_id, q.id
  ON CONFLICT DO NOTHING;
END $$;

-- Records stored before the figures were kept are brought in once (the
-- figures are empty and the table is not).
DO $$ BEGIN
  IF NOT EXISTS (SELECT 1 FROM public.quenta_rollup) AND NOT EXISTS (SELECT 1 FROM public.quenta_skipped)
     AND EXISTS (SELECT 1 FROM public.quenta_records) THEN
    PERFORM public.quenta_rollup_rebuild();
  END IF;
END $$;

REVOKE ALL ON FUNCTION public.quenta_utc_ms(text), public.quenta_job_of(jsonb), public.quenta_rollup_rebuild(),
  public.quenta_minutes(bigint, integer, bigint),
  public.quenta_rollup_unit(public.quenta_units, integer, boolean), public.quenta_rollup_add(jsonb),
  public.quenta_rollup_trigger(), public.quenta_figures_stale() FROM PUBLIC;
REVOKE ALL ON TABLE public.quenta_rollup, public.quenta_units, public.quenta_failures, public.quenta_skipped,
  public.quenta_versions, public.quenta_unit_answers FROM PUBLIC;
-- A role that reads the records (a reporting role, granted as the comment at
-- the end says) reads the figures too, when an older database is brought up
-- to date.
DO $$
DECLARE
  reader text;
BEGIN
  FOR reader IN SELECT DISTINCT g.grantee FROM information_schema.role_table_grants g
                 WHERE g.table_schema = 'public' AND g.table_name = 'quenta_records' AND g.privilege_type = 'SELECT'
                   AND g.grantee NOT IN (current_user, 'PUBLIC') LOOP
    EXECUTE format('GRANT SELECT ON public.quenta_rollup, public.quenta_units, public.quenta_failures, '
                   'public.quenta_skipped, public.quenta_versions, public.quenta_figures_state TO %I', reader);
  END LOOP;
END $$;

-- Lines that are not records the database can keep (not JSON, not an
-- object, a number it cannot hold, nested too deep, an id too long to index,
-- anything else it refuses) land here with the reason and PostgreSQL's
-- SQLSTATE, instead of holding up the collector's queue for ever or taking
-- the records batched with them down.
CREATE TABLE IF NOT EXISTS public.quenta_rejected (
  id       bigserial PRIMARY KEY,
  received timestamptz NOT NULL DEFAULT now(),
  line     text NOT NULL,
  reason   text NOT NULL
);
ALTER TABLE public.quenta_rejected ADD COLUMN IF NOT EXISTS sqlstate text;
ALTER TABLE public.quenta_rejected ADD COLUMN IF NOT EXISTS sender text;

-- A record id that arrives again with other content: the first stays in
-- quenta_records, each other one is kept here with its sender, never dropped
-- (the same content again is the same record sent twice, and goes).
CREATE TABLE IF NOT EXISTS public.quenta_conflicts (
  id        bigserial PRIMARY KEY,
  received  timestamptz NOT NULL DEFAULT now(),
  record_id text NOT NULL,
  rec       jsonb NOT NULL,
  sender    text
);
CREATE INDEX IF NOT EXISTS quenta_conflicts_record_id ON public.quenta_conflicts (record_id);

-- Where the line knows them, the addresses each station ships from (a
-- station may have several; a PC that hosts several stations is named with
-- each). A record that names a station listed here from another address,
-- or comes from a listed address naming another station, is set aside:
-- TLS lets only the line's stations in, this keeps each to its own name.
-- Stations and addresses listed nowhere are taken as they come.
CREATE TABLE IF NOT EXISTS public.quenta_stations (
  station text NOT NULL,
  address text NOT NULL,
  PRIMARY KEY (station, address)
);
CREATE INDEX IF NOT EXISTS quenta_stations_address ON public.quenta_stations (address);

-- A station's name as the checks compare it: case, blanks and the hyphens
-- that look alike (a name typed on another keyboard, copied from a document)
-- make no other station.
CREATE OR REPLACE FUNCTION public.quenta_station_key(name text) RETURNS text
LANGUAGE sql IMMUTABLE PARALLEL SAFE SET search_path = pg_catalog, pg_temp AS $$
  SELECT btrim(regexp_replace(lower(translate(name, E'\u2010\u2011\u2012\u2013\u2014\u2015\u2212\ufe63\uff0d',
                                                   '---------')),
                              '[[:space:]]+', ' ', 'g'))
$$;

-- What each sender had set aside, counted whole, and how much of it the
-- tables above keep: a sender that floods (a stolen certificate, a broken
-- station) fills neither the disk nor a report, and is still seen. Of each
-- sender the first lines are kept (1,000 rejected lines, each cut at 16,384
-- characters with its whole length in line_bytes; 200 conflicting records,
-- whole); the rest are counted here. quenta-report --compare shows these
-- counts; after a look, a line engineer empties a sender's sample and counts
-- (docs/collector.md).
CREATE TABLE IF NOT EXISTS public.quenta_set_aside (
  kind   text NOT NULL,         -- 'rejected' or 'conflict'
  sender text NOT NULL,         -- '' for none
  lines  bigint NOT NULL DEFAULT 0,
  bytes  bigint NOT NULL DEFAULT 0,
  kept   bigint NOT NULL DEFAULT 0,
  first  timestamptz NOT NULL DEFAULT now(),
  last   timestamptz NOT NULL DEFAULT now(),
  PRIMARY KEY (kind, sender)
);
ALTER TABLE public.quenta_rejected ADD COLUMN IF NOT EXISTS line_bytes bigint;

-- Counts one line set aside of `kind` from `sender`; true where the sample
-- keeps it.
CREATE OR REPLACE FUNCTION public.quenta_count_set_aside(kind text, sender text, bytes bigint) RETURNS boolean
LANGUAGE plpgsql SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  held bigint;
  most constant bigint := CASE WHEN kind = 'conflict' THEN 200 ELSE 1000 END;
BEGIN
  INSERT INTO public.quenta_set_aside AS a (kind, sender, lines, bytes, kept)
    VALUES (kind, coalesce(sender, ''), 1, bytes, 0)
    ON CONFLICT ON CONSTRAINT quenta_set_aside_pkey
    DO UPDATE SET lines = a.lines + 1, bytes = a.bytes + excluded.bytes, last = now()
    RETURNING a.kept INTO held;
  IF held >= most THEN
    RETURN false;
  END IF;
  UPDATE public.quenta_set_aside a SET kept = a.kept + 1
   WHERE a.kind = quenta_count_set_aside.kind AND a.sender = coalesce(quenta_count_set_aside.sender, '');
  RETURN true;
END
$$;

-- A line set aside with why: counted, and kept where the sender's sample
-- has room.
CREATE OR REPLACE FUNCTION public.quenta_reject(line text, reason text, state text, sender text) RETURNS void
LANGUAGE plpgsql SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  IF public.quenta_count_set_aside('rejected', sender, octet_length(line)) THEN
    INSERT INTO public.quenta_rejected (line, reason, sqlstate, sender, line_bytes)
      VALUES (left(line, 16384), reason, state, sender, octet_length(line));
  END IF;
END
$$;

-- What stores one line the collector received, with the sender's address
-- and, where the collector's input is the station's own, the name its
-- certificate proved (`peer`). It stores the record or sets the line aside
-- with the reason; it never raises, so one line never takes others down with
-- it. Every way a record reaches the table goes through here.
--   sender: the address it came from; NULL is an address no station ships
--     from. "file:..." names a folder a line engineer loaded by hand
--     (quenta-report --compare --load): the engineer's word, not checked
--     against the addresses.
CREATE OR REPLACE FUNCTION public.quenta_record_in(line text, sender text, peer text) RETURNS void
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  r jsonb;
  named text;
  known text;
  byHand boolean := coalesce(sender LIKE 'file:%', false);
BEGIN
  BEGIN
    r := line::jsonb;
    IF jsonb_typeof(r) <> 'object' THEN
      PERFORM public.quenta_reject(line, 'not a JSON object', NULL, sender);
      RETURN;
    END IF;
    named := r->>'station';
    IF peer IS NOT NULL AND public.quenta_station_key(named) IS DISTINCT FROM public.quenta_station_key(peer) THEN
      PERFORM public.quenta_reject(line,
        'the record names station ' || coalesce(quote_literal(named), 'none') ||
        ' but came with the certificate of ' || quote_literal(peer), NULL, sender);
      RETURN;
    END IF;
    IF NOT byHand AND NOT EXISTS (SELECT 1 FROM public.quenta_stations s
                                   WHERE public.quenta_station_key(s.station) = public.quenta_station_key(named)
                                     AND s.address = sender) THEN
      SELECT string_agg(DISTINCT s.station, ', ' ORDER BY s.station) INTO known
        FROM public.quenta_stations s WHERE s.address = sender;
      IF known IS NOT NULL THEN
        PERFORM public.quenta_reject(line,
          'the record names station ' || coalesce(quote_literal(named), 'none') || ' but came from ' || sender ||
          ', the address of ' || known, NULL, sender);
        RETURN;
      END IF;
      SELECT string_agg(s.address, ', ' ORDER BY s.address) INTO known
        FROM public.quenta_stations s WHERE public.quenta_station_key(s.station) = public.quenta_station_key(named);
      IF known IS NOT NULL THEN
        PERFORM public.quenta_reject(line,
          'the record names station ' || quote_literal(named) || ' but came from ' ||
          coalesce(sender, 'no known address') || '; that station ships from ' || known, NULL, sender);
        RETURN;
      END IF;
    END IF;
    IF public.quenta_store(r, sender) = 'other' THEN
      IF public.quenta_count_set_aside('conflict', sender, octet_length(line)) THEN
        INSERT INTO public.quenta_conflicts (record_id, rec, sender) VALUES (r->>'record_id', r, sender);
      END IF;
    END IF;
  EXCEPTION WHEN OTHERS THEN
    -- Counted and kept apart from the statement that failed.
    BEGIN
      PERFORM public.quenta_reject(line, SQLERRM, SQLSTATE, sender);
    EXCEPTION WHEN OTHERS THEN
      NULL;  -- a line nothing can store: counted nowhere rather than raised
    END;
  END;
END
$$;
-- The older calls: without the certificate's name, without the sender.
CREATE OR REPLACE FUNCTION public.quenta_record_in(line text, sender text) RETURNS void
LANGUAGE sql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
  SELECT public.quenta_record_in(line, sender, NULL::text)
$$;
CREATE OR REPLACE FUNCTION public.quenta_record_in(line text) RETURNS void
LANGUAGE sql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
  SELECT public.quenta_record_in(line, NULL::text, NULL::text)
$$;

-- How far the collector's loader has brought each of the collector's files
-- (its path under the files' folder) into the table. Moved only together
-- with the lines it covers, in one transaction: a loader stopped at any
-- moment (its collector killed, the database gone) loads each line once.
CREATE TABLE IF NOT EXISTS public.quenta_loaded (
  source text PRIMARY KEY,
  bytes  bigint NOT NULL,
  loaded timestamptz NOT NULL DEFAULT now()
);

-- The loader's one call per batch: `lines` are the whole lines of `source`
-- from byte `start` to byte `stop`, each with its sender and certificate
-- name. Taken only where the table's progress for the file is `start`
-- (another loader, or an older one, may have been there first); returns the
-- progress the table holds afterwards, so the caller goes on from there.
CREATE OR REPLACE FUNCTION public.quenta_load(source text, start bigint, stop bigint, lines text[], senders text[],
                                              peers text[]) RETURNS bigint
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  held bigint;
BEGIN
  INSERT INTO public.quenta_loaded (source, bytes) VALUES (source, 0) ON CONFLICT DO NOTHING;
  SELECT l.bytes INTO held FROM public.quenta_loaded l WHERE l.source = quenta_load.source FOR UPDATE;
  IF held <> start OR stop < start THEN
    RETURN held;
  END IF;
  FOR i IN 1 .. coalesce(array_length(lines, 1), 0) LOOP
    PERFORM public.quenta_record_in(lines[i], senders[i], peers[i]);
  END LOOP;
  UPDATE public.quenta_loaded l SET bytes = stop, loaded = now() WHERE l.source = quenta_load.source;
  RETURN stop;
END
$$;
-- Where the loader starts: every file's progress.
CREATE OR REPLACE FUNCTION public.quenta_load_progress() RETURNS TABLE (source text, bytes bigint)
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
  SELECT l.source, l.bytes FROM public.quenta_loaded l
$$;

-- Which of `ids` the table does not hold (quenta-report --compare): asked by
-- whoever may report or load, without reading the records themselves.
CREATE OR REPLACE FUNCTION public.quenta_missing(ids text[]) RETURNS SETOF text
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
  SELECT DISTINCT i FROM unnest(ids) AS i
   WHERE i IS NOT NULL AND NOT EXISTS (SELECT 1 FROM public.quenta_records q WHERE q.record_id = i)
$$;

-- What each sender had set aside (quenta-report --compare shows it).
CREATE OR REPLACE FUNCTION public.quenta_set_aside_counts()
  RETURNS TABLE (kind text, sender text, lines bigint, kept bigint, last timestamptz)
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
  SELECT a.kind, a.sender, a.lines, a.kept, a.last FROM public.quenta_set_aside a ORDER BY a.lines DESC, a.sender
$$;

-- Nothing is granted to PUBLIC; the collector's role is given the loader's
-- functions and nothing else, a reporting role reads the tables:
--   GRANT EXECUTE ON FUNCTION quenta_load(text, bigint, bigint, text[], text[], text[]), quenta_load_progress(),
--     quenta_record_in(text, text, text), quenta_record_in(text, text), quenta_missing(text[]),
--     quenta_set_aside_counts() TO rsyslog;
--   GRANT SELECT ON quenta_records, quenta_conflicts, quenta_rollup, quenta_units, quenta_failures,
--     quenta_skipped, quenta_versions, quenta_figures_state TO quenta_report;
--   GRANT SELECT ON quenta_unit_answers TO mes;   -- the MES asks of units, nothing else
--   GRANT EXECUTE ON FUNCTION quenta_missing(text[]), quenta_set_aside_counts() TO quenta_report;
REVOKE ALL ON FUNCTION public.quenta_record_in(text, text, text) FROM PUBLIC;
REVOKE ALL ON FUNCTION public.quenta_record_in(text, text) FROM PUBLIC;
REVOKE ALL ON FUNCTION public.quenta_record_in(text) FROM PUBLIC;
REVOKE ALL ON FUNCTION public.quenta_load(text, bigint, bigint, text[], text[], text[]) FROM PUBLIC;
REVOKE ALL ON FUNCTION public.quenta_load_progress() FROM PUBLIC;
REVOKE ALL ON FUNCTION public.quenta_missing(text[]) FROM PUBLIC;
REVOKE ALL ON FUNCTION public.quenta_set_aside_counts() FROM PUBLIC;
REVOKE ALL ON FUNCTION public.quenta_report_row(jsonb) FROM PUBLIC;
REVOKE ALL ON FUNCTION public.quenta_station_key(text) FROM PUBLIC;
REVOKE ALL ON FUNCTION public.quenta_count_set_aside(text, text, bigint) FROM PUBLIC;
REVOKE ALL ON FUNCTION public.quenta_reject(text, text, text, text) FROM PUBLIC;
REVOKE ALL ON TABLE public.quenta_records, public.quenta_records_other, public.quenta_rejected, public.quenta_conflicts,
  public.quenta_stations, public.quenta_loaded, public.quenta_set_aside FROM PUBLIC;

COMMIT;
