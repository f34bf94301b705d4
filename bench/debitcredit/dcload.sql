-- The debit-credit files with the rows `pgbench -i -s SCALE` makes (every balance 0; account a of branch
-- (a-1)/100000+1, teller t of branch (t-1)/10+1), in the record form the program DCTX reads.
-- psql -v suffix=NAME -v scale=N [-v server=SERVER | -v qolm=1] -f dcload.sql: files ACC<suffix>, TEL..., BRA...
-- and HIS... (empty), made anew. Without server: tables kova.ACC<suffix> ... of the relational backend (with
-- qolm: of the Qolm kind), the key in column K and the rest of the record in D, each with its unique index
-- <table>I. With server: files of the structured file
-- server SERVER, each keyed by its primary index PRIMARY.
\set ON_ERROR_STOP on
\set acc ACC :suffix
\set tel TEL :suffix
\set bra BRA :suffix
\set his HIS :suffix
SET client_min_messages = warning;
CREATE TEMP TABLE dc_rows (file text, k bytea, r bytea);
INSERT INTO dc_rows
SELECT :'bra', int4send(b), int4send(b) || int4send(0) || convert_to(repeat(' ', 88), 'SQL_ASCII')
  FROM generate_series(1, :scale) b;
INSERT INTO dc_rows
SELECT :'tel', int4send(t), int4send(t) || int4send((t - 1) / 10 + 1) || int4send(0) || convert_to(repeat(' ', 84), 'SQL_ASCII')
  FROM generate_series(1, 10 * :scale) t;
INSERT INTO dc_rows
SELECT :'acc', int4send(a), int4send(a) || int4send((a - 1) / 100000 + 1) || int4send(0) || convert_to(repeat(' ', 84), 'SQL_ASCII')
  FROM generate_series(1, 100000 * :scale) a;
\o /dev/null
\if :{?server}
SELECT kova_jorv.drop_file(:'server', f) FROM unnest(ARRAY[:'acc', :'tel', :'bra', :'his']) f;
SELECT kova_jorv.define_file(:'server', f, 2, jsonb_build_array(jsonb_build_array('K', 10, CASE WHEN f = :'his' THEN 16 ELSE 4 END),
                                                               jsonb_build_array('D', 10, CASE WHEN f = :'his' THEN 38 ELSE 92 END)),
                             '[{"name":"PRIMARY","unique":true,"keys":[["K",0]]}]')
  FROM unnest(ARRAY[:'acc', :'tel', :'bra', :'his']) f;
SELECT 'kova_jorv.f' || id AS acc_t FROM kova_jorv.files WHERE server = :'server' AND name = :'acc' \gset
SELECT 'kova_jorv.f' || id AS tel_t FROM kova_jorv.files WHERE server = :'server' AND name = :'tel' \gset
SELECT 'kova_jorv.f' || id AS bra_t FROM kova_jorv.files WHERE server = :'server' AND name = :'bra' \gset
\o
INSERT INTO :acc_t (fixed, k0) SELECT r, k FROM dc_rows WHERE file = :'acc';
INSERT INTO :tel_t (fixed, k0) SELECT r, k FROM dc_rows WHERE file = :'tel';
INSERT INTO :bra_t (fixed, k0) SELECT r, k FROM dc_rows WHERE file = :'bra';
-- Frozen and all visible, as `pgbench -i` leaves its own tables, so the first transactions set no hint bits.
VACUUM (FREEZE, ANALYZE) :acc_t, :tel_t, :bra_t;
\else
DROP TABLE IF EXISTS kova.:acc, kova.:tel, kova.:bra, kova.:his CASCADE;
\if :{?qolm}
SELECT kova_dict.define_qolm_table(f, ARRAY['K', 'D'], ARRAY['CHAR', 'CHAR'],
                                   ARRAY[CASE WHEN f = :'his' THEN 16 ELSE 4 END, CASE WHEN f = :'his' THEN 38 ELSE 92 END],
                                   ARRAY[0, 0], ARRAY[false, false]),
       kova_dict.define_index(f || 'I', f, ARRAY['K'], true)
  FROM unnest(ARRAY[:'acc', :'tel', :'bra', :'his']) f;
\else
SELECT kova_dict.define_table(f, ARRAY['K', 'D'], ARRAY['RAW', 'RAW'],
                              ARRAY[CASE WHEN f = :'his' THEN 16 ELSE 4 END, CASE WHEN f = :'his' THEN 38 ELSE 92 END]),
       kova_dict.define_index(f || 'I', f, ARRAY['K'], true)
  FROM unnest(ARRAY[:'acc', :'tel', :'bra', :'his']) f;
\endif
\o
INSERT INTO kova.:acc SELECT k, substr(r, 5) FROM dc_rows WHERE file = :'acc';
INSERT INTO kova.:tel SELECT k, substr(r, 5) FROM dc_rows WHERE file = :'tel';
INSERT INTO kova.:bra SELECT k, substr(r, 5) FROM dc_rows WHERE file = :'bra';
VACUUM (FREEZE, ANALYZE) kova.:acc, kova.:tel, kova.:bra;
\endif
