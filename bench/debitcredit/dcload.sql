-- The debit-credit files on the relational backend, with the rows `pgbench -i -s SCALE` makes (every
-- balance 0; account a of branch (a-1)/100000+1, teller t of branch (t-1)/10+1), in the record form the
-- program DCTX reads: a key column K and the rest of the record in D.
-- psql -v prefix=NAME -v scale=N -f dcload.sql: tables kova.<prefix>ACC, TEL, BRA and HIS (empty), each with
-- its unique index <table>I; tables of that prefix are made anew.
\set ON_ERROR_STOP on
\set acc :prefix acc
\set tel :prefix tel
\set bra :prefix bra
\set his :prefix his
SET client_min_messages = warning;
DROP TABLE IF EXISTS kova.:acc, kova.:tel, kova.:bra, kova.:his CASCADE;
\o /dev/null
SELECT kova_dict.define_table(:'acc', ARRAY['K', 'D'], ARRAY['RAW', 'RAW'], ARRAY[4, 92]),
       kova_dict.define_table(:'tel', ARRAY['K', 'D'], ARRAY['RAW', 'RAW'], ARRAY[4, 92]),
       kova_dict.define_table(:'bra', ARRAY['K', 'D'], ARRAY['RAW', 'RAW'], ARRAY[4, 92]),
       kova_dict.define_table(:'his', ARRAY['K', 'D'], ARRAY['RAW', 'RAW'], ARRAY[16, 38]);
SELECT kova_dict.define_index(t || 'I', t, ARRAY['K'], true)
  FROM unnest(ARRAY[:'acc', :'tel', :'bra', :'his']) t;
\o
INSERT INTO kova.:bra
SELECT int4send(b), int4send(0) || convert_to(repeat(' ', 88), 'SQL_ASCII') FROM generate_series(1, :scale) b;
INSERT INTO kova.:tel
SELECT int4send(t), int4send((t - 1) / 10 + 1) || int4send(0) || convert_to(repeat(' ', 84), 'SQL_ASCII')
  FROM generate_series(1, 10 * :scale) t;
INSERT INTO kova.:acc
SELECT int4send(a), int4send((a - 1) / 100000 + 1) || int4send(0) || convert_to(repeat(' ', 84), 'SQL_ASCII')
  FROM generate_series(1, 100000 * :scale) a;
VACUUM ANALYZE kova.:acc, kova.:tel, kova.:bra, kova.:his;
