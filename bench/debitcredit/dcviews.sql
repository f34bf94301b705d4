-- The debit-credit files as views acc, tel, bra and his, each row r a whole record (key first), for the
-- loader's variables: psql -v suffix=NAME [-v server=SERVER]. Included by dccheck.sql and dcwarm.sql.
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
