-- Whether the debit-credit files agree with their history: psql -v suffix=NAME [-v server=SERVER] -f
-- dccheck.sql (the loader's variables) prints one line "history N sum S accounts S tellers S branches S
-- bad-tellers 0 bad-branches 0": the count and sum of the history's deltas, the sums of the balances, and the
-- tellers and branches whose balance is not the sum of their history's deltas (the loader starts every
-- balance at 0).
\ir dcviews.sql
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
