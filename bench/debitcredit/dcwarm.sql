-- How many of the given application servers have no record in the debit-credit history yet (each record's
-- key holds its server's process id): psql -v suffix=NAME [-v server=SERVER] -v pids='{P1,P2,...}' -f
-- dcwarm.sql prints the count.
\ir dcviews.sql
SELECT count(*) FROM unnest(:'pids'::int[]) p WHERE int4send(p) NOT IN (SELECT substr(r, 9, 4) FROM his);
