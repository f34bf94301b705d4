-- Whether the debit-credit files of a prefix agree with their history: psql -v prefix=NAME -f dccheck.sql
-- prints one line "history N sum S accounts S tellers S branches S bad-tellers 0 bad-branches 0" (each
-- teller's and branch's balance the sum of its history deltas; the loader starts every balance at 0).
\set ON_ERROR_STOP on
\set acc :prefix acc
\set tel :prefix tel
\set bra :prefix bra
\set his :prefix his
\pset tuples_only on
\pset format unaligned
WITH h AS (
    SELECT get_byte(d, 0) << 24 | get_byte(d, 1) << 16 | get_byte(d, 2) << 8 | get_byte(d, 3) AS tid,
           get_byte(d, 4) << 24 | get_byte(d, 5) << 16 | get_byte(d, 6) << 8 | get_byte(d, 7) AS bid,
           ('x' || encode(substr(d, 13, 4), 'hex'))::bit(32)::int AS delta
      FROM kova.:his),
t AS (SELECT ('x' || encode(k, 'hex'))::bit(32)::int AS tid, ('x' || encode(substr(d, 5, 4), 'hex'))::bit(32)::int AS bal
        FROM kova.:tel),
b AS (SELECT ('x' || encode(k, 'hex'))::bit(32)::int AS bid, ('x' || encode(substr(d, 1, 4), 'hex'))::bit(32)::int AS bal
        FROM kova.:bra)
SELECT 'history ' || (SELECT count(*) FROM h) || ' sum ' || (SELECT coalesce(sum(delta), 0) FROM h) ||
       ' accounts ' || (SELECT coalesce(sum(('x' || encode(substr(d, 5, 4), 'hex'))::bit(32)::int), 0) FROM kova.:acc) ||
       ' tellers ' || (SELECT coalesce(sum(bal), 0) FROM t) ||
       ' branches ' || (SELECT coalesce(sum(bal), 0) FROM b) ||
       ' bad-tellers ' || (SELECT count(*) FROM t WHERE bal <> (SELECT coalesce(sum(delta), 0) FROM h WHERE h.tid = t.tid)) ||
       ' bad-branches ' || (SELECT count(*) FROM b WHERE bal <> (SELECT coalesce(sum(delta), 0) FROM h WHERE h.bid = b.bid));
