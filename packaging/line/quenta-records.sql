-- The line's records database: one row per job record, the record as the
-- station wrote it (jsonb), its record_id unique so a record sent twice
-- (a connection broken before the collector's answer) is kept once.
-- Run as the database's owning role, which is no superuser (docs/collector.md,
-- "The collector"); every name is looked up in pg_catalog first and
-- the line's own objects are named with their schema, so that nothing a user
-- may create in "public" is ever called in their place.
BEGIN;
SET LOCAL search_path = pg_catalog, pg_temp;

CREATE TABLE IF NOT EXISTS public.quenta_records (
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
ALTER TABLE public.quenta_records SET (autovacuum_vacuum_insert_scale_factor = 0.01);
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

-- Schema 1 records carry no id (NULL): each is kept.
CREATE UNIQUE INDEX IF NOT EXISTS quenta_records_record_id ON public.quenta_records (record_id);
CREATE INDEX IF NOT EXISTS quenta_records_ended ON public.quenta_records (ended);
CREATE INDEX IF NOT EXISTS quenta_records_station ON public.quenta_records (station, ended);
CREATE INDEX IF NOT EXISTS quenta_records_slot ON public.quenta_records (station, slot);
CREATE INDEX IF NOT EXISTS quenta_records_serial ON public.quenta_records (serial);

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
  first jsonb;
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
    INSERT INTO public.quenta_records (rec, sender) VALUES (r, sender) ON CONFLICT (record_id) DO NOTHING;
    IF NOT FOUND THEN
      SELECT q.rec INTO first FROM public.quenta_records q WHERE q.record_id = r->>'record_id';
      IF first IS DISTINCT FROM r THEN
        IF public.quenta_count_set_aside('conflict', sender, octet_length(line)) THEN
          INSERT INTO public.quenta_conflicts (record_id, rec, sender) VALUES (r->>'record_id', r, sender);
        END IF;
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
--   GRANT SELECT ON quenta_records, quenta_conflicts TO quenta_report;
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
REVOKE ALL ON TABLE public.quenta_records, public.quenta_rejected, public.quenta_conflicts, public.quenta_stations,
  public.quenta_loaded, public.quenta_set_aside FROM PUBLIC;

COMMIT;
