-- The dictionary the relational backends read: schema kova holds one table per file or queue (every column
-- bytea, so records keep any byte and compare like memcmp); schema kova_dict holds the declared type of each
-- column (CHAR, RAW, LONG, LONG RAW with its length), the catalogue views over schema kova only, the
-- functions that define tables and indexes with checked, quoted names, and max(bytea).
CREATE SCHEMA kova;
CREATE SCHEMA kova_dict;

CREATE TABLE kova_dict.columns (
    table_name name NOT NULL,
    column_name name NOT NULL,
    data_type text NOT NULL CHECK (data_type IN ('CHAR', 'RAW', 'LONG', 'LONG RAW', 'GRAPHIC', 'VARCHAR',
                                                 'LONGVAR', 'BLOB', 'LONGVARG')),
    data_length integer NOT NULL CHECK (data_length > 0),
    code_page integer NOT NULL DEFAULT 0, -- the Qolm kind's: 0 binary, else the column's code page
    PRIMARY KEY (table_name, column_name)
);

-- Names the backends may use: 1-30 letters, digits, '_', '$' and '#', beginning with a letter.
CREATE FUNCTION kova_dict.checked_name(p_name text) RETURNS text
LANGUAGE plpgsql IMMUTABLE AS $$
BEGIN
    IF p_name IS NULL OR p_name !~ '^[A-Za-z][A-Za-z0-9_$#]{0,29}$' THEN
        RAISE EXCEPTION 'invalid name "%"', p_name USING ERRCODE = '42602';
    END IF;
    RETURN lower(p_name);
END $$;

-- Creates table kova.<name> of both kinds: each column checked against the kind's p_kinds (p_exact: those
-- of an exact length, the others' a maximum), its declared type recorded, made a bytea column that is NOT NULL
-- unless p_nullable says it may be null; p_what names the arrays in the error that they do not match.
CREATE FUNCTION kova_dict.make_table(p_table text, p_columns text[], p_types text[], p_lengths integer[],
                                     p_code_pages integer[], p_nullable boolean[], p_kinds text[],
                                     p_exact text[], p_what text, p_tablespace text)
RETURNS void LANGUAGE plpgsql AS $$
DECLARE
    t text := kova_dict.checked_name(p_table);
    cols text := '';
    c text;
    i integer;
BEGIN
    IF coalesce(array_length(p_columns, 1), 0) = 0 OR array_length(p_columns, 1) <> array_length(p_types, 1)
       OR array_length(p_columns, 1) <> array_length(p_lengths, 1)
       OR array_length(p_columns, 1) <> array_length(p_code_pages, 1) THEN
        RAISE EXCEPTION '% must match', p_what USING ERRCODE = '22023';
    END IF;
    DELETE FROM kova_dict.columns WHERE table_name = t;
    FOR i IN 1 .. array_length(p_columns, 1) LOOP
        c := kova_dict.checked_name(p_columns[i]);
        IF NOT (p_types[i] = ANY (p_kinds)) OR p_lengths[i] IS NULL OR p_lengths[i] < 1
           OR p_code_pages[i] IS NULL OR p_code_pages[i] < 0 THEN
            RAISE EXCEPTION 'column % has no valid %', c,
                CASE WHEN p_what LIKE '%code pages' THEN 'type, length and code page' ELSE 'type and length' END
                USING ERRCODE = '22023';
        END IF;
        cols := cols || CASE WHEN i > 1 THEN ', ' ELSE '' END
             || format('%I bytea %s CHECK (octet_length(%I) %s %s)', c,
                       CASE WHEN coalesce(p_nullable[i], false) THEN 'NULL' ELSE 'NOT NULL' END, c,
                       CASE WHEN p_types[i] = ANY (p_exact) THEN '=' ELSE '<=' END, p_lengths[i]);
        INSERT INTO kova_dict.columns VALUES (t, c, p_types[i], p_lengths[i], p_code_pages[i]);
    END LOOP;
    EXECUTE format('CREATE TABLE kova.%I (%s)', t, cols)
         || CASE WHEN p_tablespace IS NULL THEN '' ELSE format(' TABLESPACE %I', kova_dict.checked_name(p_tablespace)) END;
END $$;

-- Creates table kova.<name> with the columns in order; p_types are CHAR, RAW, LONG or LONG RAW, p_lengths
-- their lengths (exact for CHAR and RAW, a maximum for LONG and LONG RAW). Every column is NOT NULL.
-- p_tablespace: the table's tablespace, or null for the database's default.
CREATE FUNCTION kova_dict.define_table(p_table text, p_columns text[], p_types text[], p_lengths integer[],
                                       p_tablespace text DEFAULT NULL)
RETURNS void LANGUAGE sql AS $$
    SELECT kova_dict.make_table(p_table, p_columns, p_types, p_lengths,
                                array_fill(0, ARRAY[coalesce(array_length(p_columns, 1), 0)]), NULL,
                                ARRAY['CHAR', 'RAW', 'LONG', 'LONG RAW'], ARRAY['CHAR', 'RAW'],
                                'columns, types and lengths', p_tablespace);
$$;

-- Creates index kova.<name> on the table's columns in order (in p_tablespace when it is not null).
CREATE FUNCTION kova_dict.define_index(p_index text, p_table text, p_columns text[], p_unique boolean,
                                       p_tablespace text DEFAULT NULL)
RETURNS void LANGUAGE plpgsql AS $$
DECLARE
    cols text := '';
    i integer;
BEGIN
    FOR i IN 1 .. coalesce(array_length(p_columns, 1), 0) LOOP
        cols := cols || CASE WHEN i > 1 THEN ', ' ELSE '' END || format('%I', kova_dict.checked_name(p_columns[i]));
    END LOOP;
    EXECUTE format('CREATE %s INDEX %I ON kova.%I (%s)', CASE WHEN p_unique THEN 'UNIQUE' ELSE '' END,
                   kova_dict.checked_name(p_index), kova_dict.checked_name(p_table), cols)
         || CASE WHEN p_tablespace IS NULL THEN '' ELSE format(' TABLESPACE %I', kova_dict.checked_name(p_tablespace)) END;
END $$;

-- Creates a table of the Qolm kind: p_types are CHAR or GRAPHIC (exact length), VARCHAR, LONGVAR, BLOB or
-- LONGVARG (a maximum), each with its code page (0: binary) and whether it may be null (null: none may).
CREATE FUNCTION kova_dict.define_qolm_table(p_table text, p_columns text[], p_types text[], p_lengths integer[],
                                            p_code_pages integer[], p_nullable boolean[] DEFAULT NULL)
RETURNS void LANGUAGE sql AS $$
    SELECT kova_dict.make_table(p_table, p_columns, p_types, p_lengths, p_code_pages, p_nullable,
                                ARRAY['CHAR', 'GRAPHIC', 'VARCHAR', 'LONGVAR', 'BLOB', 'LONGVARG'],
                                ARRAY['CHAR', 'GRAPHIC'], 'columns, types, lengths and code pages', NULL);
$$;

-- Declared types of dropped tables go with them.
CREATE FUNCTION kova_dict.forget_dropped() RETURNS event_trigger LANGUAGE plpgsql AS $$
BEGIN
    DELETE FROM kova_dict.columns c USING pg_event_trigger_dropped_objects() d
     WHERE d.object_type = 'table' AND d.schema_name = 'kova' AND c.table_name = d.object_name;
END $$;
CREATE EVENT TRIGGER kova_dict_forget_dropped ON sql_drop EXECUTE FUNCTION kova_dict.forget_dropped();

CREATE VIEW kova_dict.all_indexes AS
SELECT upper(i.relname) AS index_name, upper(t.relname) AS table_name, 'KOVA'::text AS owner,
       CASE WHEN x.indisunique THEN 'UNIQUE' ELSE 'NONUNIQUE' END AS uniqueness
  FROM pg_catalog.pg_index x
  JOIN pg_catalog.pg_class i ON i.oid = x.indexrelid
  JOIN pg_catalog.pg_class t ON t.oid = x.indrelid
  JOIN pg_catalog.pg_namespace n ON n.oid = t.relnamespace
 WHERE n.nspname = 'kova';

CREATE VIEW kova_dict.all_ind_columns AS
SELECT upper(i.relname) AS index_name, upper(t.relname) AS table_name, upper(a.attname) AS column_name,
       k.position::integer AS column_position
  FROM pg_catalog.pg_index x
  JOIN pg_catalog.pg_class i ON i.oid = x.indexrelid
  JOIN pg_catalog.pg_class t ON t.oid = x.indrelid
  JOIN pg_catalog.pg_namespace n ON n.oid = t.relnamespace
  CROSS JOIN LATERAL unnest(x.indkey::smallint[]) WITH ORDINALITY AS k(attnum, position)
  JOIN pg_catalog.pg_attribute a ON a.attrelid = t.oid AND a.attnum = k.attnum
 WHERE n.nspname = 'kova';

CREATE VIEW kova_dict.all_tab_columns AS
SELECT upper(t.relname) AS table_name, upper(a.attname) AS column_name,
       coalesce(c.data_type, upper(pg_catalog.format_type(a.atttypid, a.atttypmod))) AS data_type,
       CASE WHEN a.attnotnull THEN 'N' ELSE 'Y' END AS nullable,
       coalesce(c.data_length, greatest(a.attlen, 0))::integer AS data_length,
       (row_number() OVER (PARTITION BY t.oid ORDER BY a.attnum))::integer AS column_id
  FROM pg_catalog.pg_class t
  JOIN pg_catalog.pg_namespace n ON n.oid = t.relnamespace
  JOIN pg_catalog.pg_attribute a ON a.attrelid = t.oid AND a.attnum > 0 AND NOT a.attisdropped
  LEFT JOIN kova_dict.columns c ON c.table_name = t.relname AND c.column_name = a.attname
 WHERE n.nspname = 'kova' AND t.relkind IN ('r', 'p');

-- The Qolm kind's catalogue: an index's key columns as "+K1+K2" with its uniqueness rule (U unique, D
-- duplicates allowed), a table's column count, and its columns numbered from 0 with the 8-character type
-- name, whether they may be null, their code page, a second attribute (0), their length and long length.
CREATE VIEW kova_dict.sysindexes AS
SELECT upper(i.relname) AS name, upper(t.relname) AS tbname,
       (SELECT string_agg('+' || upper(a.attname), '' ORDER BY k.position)
          FROM unnest(x.indkey::smallint[]) WITH ORDINALITY AS k(attnum, position)
          JOIN pg_catalog.pg_attribute a ON a.attrelid = t.oid AND a.attnum = k.attnum) AS colnames,
       CASE WHEN x.indisunique THEN 'U' ELSE 'D' END AS uniquerule, x.indnatts::smallint AS colcount
  FROM pg_catalog.pg_index x
  JOIN pg_catalog.pg_class i ON i.oid = x.indexrelid
  JOIN pg_catalog.pg_class t ON t.oid = x.indrelid
  JOIN pg_catalog.pg_namespace n ON n.oid = t.relnamespace
 WHERE n.nspname = 'kova';

CREATE VIEW kova_dict.systables AS
SELECT upper(t.relname) AS name,
       (SELECT count(*) FROM pg_catalog.pg_attribute a
         WHERE a.attrelid = t.oid AND a.attnum > 0 AND NOT a.attisdropped)::smallint AS colcount
  FROM pg_catalog.pg_class t
  JOIN pg_catalog.pg_namespace n ON n.oid = t.relnamespace
 WHERE n.nspname = 'kova' AND t.relkind IN ('r', 'p');

CREATE VIEW kova_dict.syscolumns AS
SELECT upper(t.relname) AS tbname, upper(a.attname) AS name,
       rpad(coalesce(c.data_type, 'UNKNOWN'), 8) AS coltype,
       CASE WHEN a.attnotnull THEN 'N' ELSE 'Y' END AS nulls,
       coalesce(c.code_page, 0)::smallint AS codepage, 0::smallint AS scale,
       CASE WHEN c.data_type = 'BLOB' THEN 0 ELSE coalesce(c.data_length, 0) END::integer AS length,
       CASE WHEN c.data_type = 'BLOB' THEN c.data_length ELSE 0 END::integer AS longlength,
       (row_number() OVER (PARTITION BY t.oid ORDER BY a.attnum) - 1)::smallint AS colno
  FROM pg_catalog.pg_class t
  JOIN pg_catalog.pg_namespace n ON n.oid = t.relnamespace
  JOIN pg_catalog.pg_attribute a ON a.attrelid = t.oid AND a.attnum > 0 AND NOT a.attisdropped
  LEFT JOIN kova_dict.columns c ON c.table_name = t.relname AND c.column_name = a.attname
 WHERE n.nspname = 'kova' AND t.relkind IN ('r', 'p');

-- The server has no max(bytea); with its sort operator the planner answers it from an index.
CREATE FUNCTION kova_dict.bytea_larger(bytea, bytea) RETURNS bytea
LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE AS 'SELECT CASE WHEN $1 > $2 THEN $1 ELSE $2 END';
CREATE AGGREGATE kova_dict.max(bytea) (SFUNC = kova_dict.bytea_larger, STYPE = bytea,
                                       SORTOP = operator(pg_catalog.>));

-- The role an administration tool's "grant dba" gives: rights on the file tables and the dictionary, never
-- a superuser's or a role maker's. Roles belong to the cluster: a second database finds it made.
DO $$
BEGIN
    IF NOT EXISTS (SELECT 1 FROM pg_catalog.pg_roles WHERE rolname = 'kova_dba') THEN
        CREATE ROLE kova_dba NOLOGIN NOSUPERUSER NOCREATEDB NOCREATEROLE;
    END IF;
END $$;
GRANT USAGE, CREATE ON SCHEMA kova TO kova_dba;
GRANT USAGE ON SCHEMA kova_dict TO kova_dba;
GRANT SELECT ON ALL TABLES IN SCHEMA kova_dict TO kova_dba;
GRANT INSERT, DELETE ON kova_dict.columns TO kova_dba;
ALTER DEFAULT PRIVILEGES IN SCHEMA kova GRANT SELECT, INSERT, UPDATE, DELETE ON TABLES TO kova_dba;
