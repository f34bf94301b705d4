-- The statements the region sends for one debit-credit transaction, sent straight by pgbench (-M prepared,
-- -D scale=N) to a copy of the region's files (suffix BA): each record read FOR UPDATE and rewritten by its
-- row identity, the history record inserted, 8 round trips with the BEGIN in one pipeline with a statement
-- (here the history insert, whose answer nothing waits for).
\set aid random(1, 100000 * :scale)
\set bid random(1, :scale)
\set tid random(1, 10 * :scale)
\set delta random(-5000, 5000)
\startpipeline
BEGIN;
INSERT INTO kova.hisba VALUES (int8send((extract(epoch FROM clock_timestamp()) * 1000000)::int8) || int4send(pg_backend_pid()) || int4send(:client_id),
    int4send(:tid) || int4send(:bid) || int4send(:aid) || int4send(:delta) || convert_to(repeat(' ', 22), 'SQL_ASCII'));
\endpipeline
SELECT ctid AS c, ('x' || encode(substr(d, 5, 4), 'hex'))::bit(32)::int AS b FROM kova.accba WHERE k = int4send(:aid) FOR UPDATE
\gset
\set b :b + :delta
UPDATE kova.accba SET k = k, d = overlay(d PLACING int4send(:b) FROM 5 FOR 4) WHERE ctid = :c::tid;
SELECT ctid AS c, ('x' || encode(substr(d, 5, 4), 'hex'))::bit(32)::int AS b FROM kova.telba WHERE k = int4send(:tid) FOR UPDATE
\gset
\set b :b + :delta
UPDATE kova.telba SET k = k, d = overlay(d PLACING int4send(:b) FROM 5 FOR 4) WHERE ctid = :c::tid;
SELECT ctid AS c, ('x' || encode(substr(d, 1, 4), 'hex'))::bit(32)::int AS b FROM kova.braba WHERE k = int4send(:bid) FOR UPDATE
\gset
\set b :b + :delta
UPDATE kova.braba SET k = k, d = overlay(d PLACING int4send(:b) FROM 1 FOR 4) WHERE ctid = :c::tid;
END;
