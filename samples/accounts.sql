-- The sample file ACCOUNTS as a table of the relational backend (psql -v table=NAME, NAME 1-30 letters and
-- digits; with -v qolm=1 a table of the Qolm kind, its columns of bytes as stored): an 8-byte account number,
-- the owner in 16 characters and the balance in 10 digits, keyed by its number, with three accounts. Made
-- again from nothing each time.
\set ON_ERROR_STOP 1
SET client_min_messages = warning;
SELECT format('DROP TABLE IF EXISTS kova.%I', lower(:'table')) \gexec
\if :{?qolm}
SELECT kova_dict.define_qolm_table(:'table', ARRAY['ACCTNO', 'OWNER', 'BALANCE'], ARRAY['CHAR', 'CHAR', 'CHAR'],
                                   ARRAY[8, 16, 10], ARRAY[0, 0, 0]);
\else
SELECT kova_dict.define_table(:'table', ARRAY['ACCTNO', 'OWNER', 'BALANCE'], ARRAY['CHAR', 'CHAR', 'CHAR'],
                              ARRAY[8, 16, 10]);
\endif
SELECT kova_dict.define_index(:'table' || 'X', :'table', ARRAY['ACCTNO'], true);
SELECT format('INSERT INTO kova.%I VALUES %s', lower(:'table'), string_agg(format(
           '(convert_to(%L, ''UTF8''), convert_to(%L, ''UTF8''), convert_to(%L, ''UTF8''))',
           a.number, rpad(a.owner, 16), lpad(a.balance::text, 10, '0')), ', '))
  FROM (VALUES ('ACCT0001', 'Ada Lovelace', 1000), ('ACCT0002', 'Alan Turing', 1000),
               ('ACCT0003', 'Grace Hopper', 500)) AS a(number, owner, balance) \gexec
