-- Whether the debit-credit files agree with their history: psql -v suffix=NAME [-v server=SERVER] -f
-- dccheck.sql (the loader's variables) prints one line "history N sum S accounts S tellers S branches S
-- bad-tellers 0 bad-branches 0": the count and sum of the history's deltas, the sums of the balances, and the
-- tellers and branches whose balance is not the sum of their history's deltas (the loader starts every
-- balance at 0).
\set ON_ERROR_STOP on
\set acc ACC :suffix
\set tel TEL :suffix
\set bra BRA :suffix
\set his HIS :suffix
\pset tuples_only on
\pset format unaligned
\if :{?server}
SELECT 'kova_jorv.f' || id AS acc_t FROM kova_jorv.files WHERE server = :'server' AND name = :'acc' \gset
SELECT 'kova_jorv.f' || id AS tel_t FROM kova_jorv.files WHERE server = :'server' AND name = :'tel' \gset
SELECT 'kova_jorv.f' || id AS bra_t FROM kova_jorv.files WHERE server = :'server' AND name = :'bra' \gset
SELECT 'kova_jorv.f' || id AS his_t FROM kova_jorv.files WHERE server = :'server' AND name = :'his' \gset
CREATE TEMP VIEW acc AS SELECT fixed AS r FROM :acc_t;
CREATE TEMP VIEW tel AS SELECT fixed AS r FROM :tel_t;
CREATE TEMP VIEW bra AS SELECT fixed AS r FROM :bra_t;
CREATE TEMP VIEW his AS SELECT fixed AS r FROM :his_t;
\else
CREATE TEMP VIEW acc AS SELECT k || d AS r FROM kova.:acc;
CREATE TEMP VIEW tel AS SELECT k || d AS r FROM kova.:tel;
CREATE TEMP VIEW bra AS SELECT k || d AS r FROM kova.:bra;
CREATE TEMP VIEW his AS SELECT k || d AS r FROM kova.:his;
\endif
CREATE TEMP VIEW h AS
SELECT ('x' || encode(substr(r, 17, 4), 'hex'))::bit(32)::int AS tid,
       ('x' || encode(substr(r, 21, 4), 'hex'))::bit(32)::int AS bid,
       ('x' || encode(substr(r, 29, 4), 'hex'))::bit(32)::int AS delta
  FROM his;
CREATE TEMP VIEW t AS
SELECT ('x' || encode(substr(r, 1, 4), 'hex'))::bit(32)::int AS tid, ('x' || encode(substr(r, 9, 4), 'hex'))::bit(32)::int AS bal
  FROM tel;
CREATE TEMP VIEW b AS
SELECT ('x' || encode(substr(r, 1, 4), 'hex'))::bit(32)::int AS bid, ('x' || encode(substr(r, 5, 4), 'hex'))::bit(32)::int AS bal
  FROM bra;
SELECT 'history ' || (SELECT count(*) FROM h) || ' sum ' || (SELECT coalesce(sum(delta), 0) FROM h) ||
       ' accounts ' || (SELECT coalesce(sum(('x' || encode(substr(r, 9, 4), 'hex'))::bit(32)::int), 0) FROM acc) ||
       ' tellers ' || (SELECT coalesce(sum(bal), 0) FROM t) ||
       ' branches ' || (SELECT coalesce(sum(bal), 0) FROM b) ||
       ' bad-tellers ' || (SELECT count(*) FROM t WHERE bal <> (SELECT coalesce(sum(delta), 0) FROM h WHERE h.tid = t.tid)) ||
       ' bad-branches ' || (SELECT count(*) FROM b WHERE bal <> (SELECT coalesce(sum(delta), 0) FROM h WHERE h.bid = b.bid));
